// Soak: repeats the attack cases of the robustness work against the real application for a
// while and prints its memory, open descriptors and threads once a minute, then the peaks.
// Each round:
//   - a session running `yes`, then the page reloads (sessions end with their page);
//   - a flood of cursor-position queries answered by the terminal pane (answers merged);
//   - a session whose program does not read gets 2 MiB of input, then is closed (bounded
//     write queue, pending writes fail on close);
//   - 40 HTTP requests whose bodies are never read (no thread held), to a local stand-in for
//     the local model server on port 11434;
//   - 200 channel streams fetched and never bound (they expire and are capped).
// Figures are meant to stay flat from the second minute on.
//
//   node bench/soak/run.mjs [minutes=10]
//
// Needs a built executable (build/pendra) and port 11434 free; starts Xvfb when there is no
// display. Not part of CI.
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { startPendra } from '../../e2e/harness.mjs';

const minutes = Number(process.argv[2] ?? 10);
const ENTER = '\uE007';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The local model server's stand-in: a body of 256 KiB for every request.
const body = Buffer.alloc(256 * 1024, 'x');
const server = createServer((request, response) => {
  response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
  response.end(body);
});
await new Promise((done, fail) => server.listen(11434, '127.0.0.1', done).on('error', fail));

function figures(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
  return {
    rssMb: field('VmRSS') / 1024,
    peakMb: field('VmHWM') / 1024,
    threads: field('Threads'),
    fds: readdirSync(`/proc/${pid}/fd`).length,
  };
}

const app = await startPendra();
const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const pageReady = () =>
  app.waitFor(
    () => app.execute('return document.readyState === "complete" && Boolean(window.__PENDRA__);').catch(() => false),
    'the page',
    30000,
  );

function pendraPid() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args.includes('--automation') && args.some((arg) => arg.startsWith(app.home))) return Number(entry);
    } catch {
      // Gone already.
    }
  }
  return null;
}

// One round of the page-side attacks, run inside the page.
const ATTACKS = `
  const done = arguments[0];
  const bridge = window.__PENDRA__;
  const text = (s) => Array.from(new TextEncoder().encode(s));
  const open = () => bridge.invoke('create_pty', { rows: 24, cols: 80, pixelWidth: 0, pixelHeight: 0, cwd: null,
    commandDurationThreshold: null, channel: new bridge.Channel(() => {}) });
  (async () => {
    const yes = await open();
    await bridge.invoke('write_pty', { sessionId: yes, data: text('yes\\r') });
    const deaf = await open();
    await bridge.invoke('write_pty', { sessionId: deaf, data: text('stty raw -echo; sleep 1000\\r') });
    await new Promise((r) => setTimeout(r, 300));
    const big = bridge.invoke('write_pty', { sessionId: deaf, data: new Array(2 * 1024 * 1024).fill(97) }).catch(() => {});
    const requests = [];
    for (let i = 0; i < 40; i++) {
      requests.push(bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url: 'http://127.0.0.1:11434/' } })
        .then((rid) => bridge.invoke('plugin:http|fetch_send', { rid })).catch(() => {}));
    }
    const streams = [];
    for (let i = 0; i < 200; i++) {
      const id = 1e12 + Math.floor(Math.random() * 1e9);
      const controller = new AbortController();
      streams.push(fetch('/__pendra/channel/' + id, { signal: controller.signal }).catch(() => {}));
    }
    await Promise.all(requests);
    await bridge.invoke('close_pty', { sessionId: deaf });
    await big;
    done(true);
  })().catch((e) => done(String(e)));`;

const samples = [];
try {
  const pid = await app.waitFor(() => pendraPid(), 'the application process');
  const start = Date.now();
  let nextSample = start;
  let round = 0;
  while (Date.now() - start < minutes * 60000) {
    round++;
    await pageReady();
    await app.waitFor(() => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'), 'a prompt', 30000);
    // Queries the pane answers; the shell then swallows the answers.
    await type(`printf '\\033[6n%.0s' $(seq 5000); read -s -r -t 2 -d '' junk; clear${ENTER}`);
    const outcome = await app.executeAsync(ATTACKS, [], 120000);
    if (outcome !== true) console.log(`round ${round}: ${outcome}`);
    await sleep(2500);
    await app.execute('setTimeout(() => location.reload(), 0); return true;');
    await sleep(500);
    if (Date.now() >= nextSample) {
      const now = figures(pid);
      const minute = (Date.now() - start) / 60000;
      samples.push({ minute, ...now });
      console.log(
        `${minute.toFixed(1).padStart(5)} min  round ${String(round).padStart(4)}  rss ${now.rssMb.toFixed(0)} MiB` +
          `  peak ${now.peakMb.toFixed(0)} MiB  fds ${now.fds}  threads ${now.threads}`,
      );
      nextSample += 60000;
    }
  }
  await sleep(15000); // unpaired channels expire, idle pool threads end
  const last = figures(pid);
  samples.push({ minute: (Date.now() - start) / 60000, ...last });
  const settled = samples.filter((s) => s.minute >= 1);
  const range = (key) => {
    const values = settled.map((s) => s[key]);
    return `${Math.min(...values).toFixed(0)}..${Math.max(...values).toFixed(0)}`;
  };
  console.log(`soak: ${round} rounds in ${minutes} min`);
  console.log(`  peak memory of the application: ${last.peakMb.toFixed(0)} MiB`);
  console.log(`  from the second minute on: rss ${range('rssMb')} MiB, fds ${range('fds')}, threads ${range('threads')}`);
  console.log(`  at the end: rss ${last.rssMb.toFixed(0)} MiB, fds ${last.fds}, threads ${last.threads}`);
} finally {
  await app.close();
  server.close();
}
