// Where pendra's CPU goes: start-up until the first prompt, then `cat` of one stream. Prints the
// CPU seconds of every thread of the application and its web process, grouped (software GL,
// the page's main thread, message threads, the rest), and the page's own split of its main
// thread between display-frame callbacks, timer callbacks and everything else.
//
//   node bench/terminal-vs-alacritty/profile.mjs [--repeat N] [--perf FILE] [stream file]    (after a build)
//
// Without a file it makes the 100 MiB ASCII stream in a temporary folder. With --perf the page's
// main thread is sampled with `perf record --call-graph dwarf` during the last `cat` into FILE
// (native frames unwound through the webview's libraries: `perf report -i FILE --children
// --sort sym`; script frames stay unnamed, see the README for naming them); the sampling slows
// that `cat`, so its figures are not the ones to compare.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPendra } from '../../e2e/harness.mjs';
import { streamsGenerator } from '../terminal-pane/streamsGenerator.mjs';
import { processTree } from './processes.mjs';

const ENTER = '\uE007';
const TICK = 100; // clock ticks per second in /proc

function threadTimes(pids) {
  const rows = [];
  for (const pid of pids) {
    let name = '?';
    try {
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const cpu = (Number(fields[11]) + Number(fields[12])) / TICK;
        rows.push({ key: `${pid}/${tid}`, process: name, thread: comm, main: tid === String(pid), cpu });
      } catch {
        // Gone meanwhile.
      }
    }
  }
  return rows;
}

/** Starts `perf record` on one thread (the web process's main thread has its process's id). */
async function startPerf(tid, file) {
  const perfArgs = ['record', '-k', 'mono', '--call-graph', 'dwarf,16384', '-F', '499', '-o', file, '-t', String(tid)];
  const perf = spawn('perf', perfArgs, { stdio: 'ignore' });
  const ended = new Promise((done) => perf.on('exit', done));
  await new Promise((done) => setTimeout(done, 500)); // perf is recording by then
  return async () => {
    perf.kill('SIGINT');
    await ended;
  };
}

/** What kind of work a thread does, by its name. */
function group(row) {
  if (row.main) return 'main thread';
  if (/llvmpipe|gallium|GL|gl/.test(row.thread)) return 'software GL';
  if (/IPC|Connection|WorkQueue|Channel|Message/i.test(row.thread)) return 'message threads';
  if (/Compositing|Composit|ThreadedCompositor|Scroll/i.test(row.thread)) return 'compositor';
  if (/JIT|GC|Heap|Marker|Collector/i.test(row.thread)) return 'JS engine helpers';
  return 'other';
}

function report(title, before, after) {
  const start = new Map(before.map((r) => [r.key, r.cpu]));
  const byProcess = new Map();
  for (const row of after) {
    const used = row.cpu - (start.get(row.key) ?? 0);
    if (used <= 0) continue;
    const proc = byProcess.get(row.process) ?? { total: 0, groups: new Map(), threads: new Map() };
    proc.total += used;
    const g = group(row);
    proc.groups.set(g, (proc.groups.get(g) ?? 0) + used);
    proc.threads.set(row.thread, (proc.threads.get(row.thread) ?? 0) + used);
    byProcess.set(row.process, proc);
  }
  console.log(title);
  for (const [name, proc] of [...byProcess].sort((a, b) => b[1].total - a[1].total)) {
    const groups = [...proc.groups].sort((a, b) => b[1] - a[1]).map(([g, s]) => `${g} ${s.toFixed(2)}`);
    const threads = [...proc.threads].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([t, s]) => `${t} ${s.toFixed(2)}`);
    console.log(`  ${name.padEnd(18)} ${proc.total.toFixed(2)} CPU-s: ${groups.join(', ')}`);
    console.log(`  ${''.padEnd(18)} busiest threads: ${threads.join(', ')}`);
  }
}

// Counts the page's main-thread time in display-frame and timer callbacks (wall time, waits for
// the GL threads included), and display frames.
const INSTRUMENT = `
  const t = { frames: 0, frameMs: 0, timers: 0, timerMs: 0, longest: 0 };
  window.__profile = t;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((ts) => {
    const s = performance.now(); try { cb(ts); } finally { const d = performance.now() - s; t.frames++; t.frameMs += d; t.longest = Math.max(t.longest, d); }
  });
  const st = window.setTimeout.bind(window);
  window.setTimeout = (cb, ms, ...rest) => st(() => {
    const s = performance.now(); try { cb(...rest); } finally { t.timers++; t.timerMs += performance.now() - s; }
  }, ms);
`;

const folder = mkdtempSync(join(tmpdir(), 'pendra-profile-'));
const repeatAt = process.argv.indexOf('--repeat');
const REPEAT = repeatAt >= 0 ? Math.max(1, Number(process.argv[repeatAt + 1]) || 1) : 1;
if (repeatAt >= 0) process.argv.splice(repeatAt, 2);
const perfAt = process.argv.indexOf('--perf');
const PERF_FILE = perfAt >= 0 ? process.argv[perfAt + 1] : null;
if (perfAt >= 0) process.argv.splice(perfAt, 2);
let file = process.argv[2];
if (!file) {
  spawnSync('node', [streamsGenerator(), '--out', folder, '--mib', '100', '--cases', 'a'], { stdio: 'ignore' });
  file = join(folder, 'a-ascii.bin');
}
const launched = Date.now();
const app = await startPendra();
try {
  const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
  const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
  const atPrompt = () => app.execute('return Boolean(window.__pendraTest?.isAtPrompt());');
  await app.waitFor(atPrompt, 'the first prompt', 30000);
  const tree = () => processTree(app.driver.pid).filter((pid) => pid !== app.driver.pid);
  report(`start-up: ${Date.now() - launched} ms from the driver's session request to the prompt (CPU since each process began)`, [], threadTimes(tree()));
  // The page's own start-up, from its navigation: loading, the bundle, the pane's marks.
  const timeline = await app.execute(`
    const nav = performance.getEntriesByType('navigation')[0];
    const rows = [['response end', nav.responseEnd], ['DOM content loaded', nav.domContentLoadedEventEnd], ['load', nav.loadEventEnd]];
    for (const r of performance.getEntriesByType('resource')) rows.push(['loaded ' + r.name.split('/').pop(), r.responseEnd]);
    for (const m of performance.getEntriesByType('mark')) rows.push([m.name, m.startTime]);
    return rows.sort((a, b) => a[1] - b[1]);`);
  console.log('  the page, ms from its navigation:');
  for (const [name, at] of timeline) console.log(`    ${at.toFixed(0).padStart(6)}  ${name}`);

  await app.execute(INSTRUMENT);
  for (let run = 1; run <= REPEAT; run++) {
    await app.execute('Object.assign(window.__profile, { frames: 0, frameMs: 0, timers: 0, timerMs: 0, longest: 0 }); return 1;');
    const web = tree().find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
      } catch {
        return false;
      }
    });
    const stopPerf = PERF_FILE && run === REPEAT && web ? await startPerf(web, PERF_FILE) : null;
    const before = threadTimes(tree());
    const started = Date.now();
    await type(`cat ${file}${ENTER}`);
    await app.waitFor(async () => !(await atPrompt()), 'the cat to start', 30000);
    await app.waitFor(atPrompt, 'the prompt after cat', 600000);
    const seconds = (Date.now() - started) / 1000;
    const after = threadTimes(tree());
    if (stopPerf) {
      await stopPerf();
      console.log(`  the page's main thread sampled into ${PERF_FILE}`);
    }
    report(`cat ${file} (run ${run} of ${REPEAT}): ${seconds.toFixed(2)} s`, before, after);
    const page = await app.execute('return window.__profile;');
    console.log(
      `  page main thread: ${page.frames} frame callbacks ${(page.frameMs / 1000).toFixed(2)} s (longest ${page.longest.toFixed(0)} ms), ` +
        `${page.timers} timer callbacks ${(page.timerMs / 1000).toFixed(2)} s (the rest of its CPU: parsing in posted tasks and messages)`,
    );
    const atlas = await app.execute('return window.__pendraStats?.()?.atlas ?? null;');
    if (atlas) console.log(`  glyph atlas: ${JSON.stringify(atlas)}`);
  }
} finally {
  await app.close();
  rmSync(folder, { recursive: true, force: true });
}
