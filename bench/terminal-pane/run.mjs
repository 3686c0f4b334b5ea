// The terminal pane in the real application under Xvfb: seconds until the prompt returns after
// `cat` of a 100 MiB ASCII file, a 32 MiB SGR stream and a 32 MiB CJK/emoji stream, and the
// peak memory of all the application's processes during 20 s of `yes`.
//
//   node bench/terminal-pane/run.mjs          (from the repository root, after a build)
//
// The streams come from the shared generator (`../shared/bench/terminal-streams-gen.mjs` beside
// the repository, or PENDRA_STREAMS_GEN; see streamsGenerator.mjs) into a temporary
// folder that is removed afterwards. Timing is taken in the page: from the Enter key's event
// to the moment the screen model is back at a prompt (the shell integration's prompt mark).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPendra } from '../../e2e/harness.mjs';
import { processTree } from '../terminal-vs-alacritty/processes.mjs';
import { streamsGenerator } from './streamsGenerator.mjs';

const GENERATOR = streamsGenerator();
const YES_SECONDS = 20;
const SAMPLE_MS = 100;
const ENTER = '\uE007';
const CONTROL = '\uE009';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function generate(folder) {
  const make = (mib, cases) => {
    const done = spawnSync('node', [GENERATOR, '--out', folder, '--mib', String(mib), '--cases', cases], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    if (done.status !== 0) throw new Error(`the stream generator failed (${GENERATOR})`);
  };
  make(100, 'a');
  make(32, 'b,d');
  return [
    ['ASCII, 100 MiB', join(folder, 'a-ascii.bin')],
    ['SGR, 32 MiB', join(folder, 'b-sgr.bin')],
    ['CJK and emoji, 32 MiB', join(folder, 'd-unicode.bin')],
  ];
}

/** Resident memory of each process, KiB, by name. */
function residentKiB(pids) {
  const rows = [];
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '?';
      const rss = Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      rows.push({ pid, name, rss });
    } catch {
      // Gone meanwhile.
    }
  }
  return rows;
}

const mib = (kib) => (kib / 1024).toFixed(0);

const app = await startPendra();
const folder = mkdtempSync(join(tmpdir(), 'pendra-pane-bench-'));
try {
  const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
  const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
  const atPrompt = () => app.execute('return Boolean(window.__pendraTest?.isAtPrompt());');
  const clearScreen = async () => {
    await type(`clear${ENTER}`);
    await app.waitFor(
      () => app.execute('const h = window.__pendraTest; return h.isAtPrompt() && h.cursor().row === 0;'),
      'the prompt after clear',
    );
  };
  await app.waitFor(atPrompt, 'the first prompt', 30000);
  const size = await app.execute('return window.__pendraTest.size();');
  const streams = generate(folder);
  console.log(`terminal pane, ${size.cols}x${size.rows} cells, 10,000 rows of scrollback`);

  // Memory first, in the fresh application: every process of it (the driver excluded) while
  // yes floods the pane.
  const root = app.driver.pid;
  const sample = () => residentKiB(processTree(root).filter((pid) => pid !== root));
  const idle = sample();
  const idleTotal = idle.reduce((sum, p) => sum + p.rss, 0);
  await type(`yes${ENTER}`);
  let peak = { total: 0, rows: [] };
  let backlogPeak = 0;
  const end = Date.now() + YES_SECONDS * 1000;
  while (Date.now() < end) {
    const rows = sample();
    const total = rows.reduce((sum, p) => sum + p.rss, 0);
    if (total > peak.total) peak = { total, rows };
    backlogPeak = Math.max(backlogPeak, await app.execute('return window.__pendraTest.backlogBytes();'));
    await sleep(SAMPLE_MS);
  }
  const stopped = Date.now();
  await keys([
    { type: 'keyDown', value: CONTROL },
    { type: 'keyDown', value: 'c' },
    { type: 'keyUp', value: 'c' },
    { type: 'keyUp', value: CONTROL },
  ]);
  await app.waitFor(atPrompt, 'the prompt after Ctrl+C', 10000);
  await clearScreen();
  const byName = new Map();
  for (const p of peak.rows) byName.set(p.name, (byName.get(p.name) ?? 0) + p.rss);
  console.log(`  yes for ${YES_SECONDS} s: peak ${mib(peak.total)} MiB resident in all processes (idle before: ${mib(idleTotal)} MiB)`);
  console.log(`    at the peak: ${[...byName].map(([n, kib]) => `${n} ${mib(kib)} MiB`).join(', ')}`);
  console.log(`    largest output backlog in the page: ${(backlogPeak / 1024).toFixed(0)} KiB; prompt back ${Date.now() - stopped} ms after Ctrl+C (WebDriver round trips included)`);

  for (const [name, file] of streams) {
    // The watch starts at the Enter key and ends when the screen is back at a prompt.
    await app.execute(`
      const watch = { start: null, left: false, end: null };
      window.__paneBench = watch;
      const onKey = (event) => { if (event.key === 'Enter' && watch.start === null) watch.start = performance.now(); };
      document.addEventListener('keydown', onKey, true);
      const timer = setInterval(() => {
        const hook = window.__pendraTest;
        if (watch.start === null || !hook) return;
        if (!watch.left) { watch.left = !hook.isAtPrompt(); return; }
        if (hook.isAtPrompt()) {
          watch.end = performance.now();
          clearInterval(timer);
          document.removeEventListener('keydown', onKey, true);
        }
      }, 5);`);
    await type(`cat ${file}${ENTER}`);
    const result = await app.waitFor(
      () => app.execute('const w = window.__paneBench; return w.end === null ? null : w.end - w.start;'),
      `the prompt after cat of ${name}`,
      600000,
    );
    const bytes = statSync(file).size;
    console.log(
      `  cat ${name.padEnd(22)} ${(result / 1000).toFixed(2)} s  (${(bytes / 1048576 / (result / 1000)).toFixed(0)} MiB/s)`,
    );
    await clearScreen();
  }

} finally {
  rmSync(folder, { recursive: true, force: true });
  await app.close();
}
