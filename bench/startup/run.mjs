// Start-up as a user meets it: the executable started as scripts/run.sh starts it (no flags, no
// WebDriver, the caller's environment with a HOME of its own), timed from the start to the first
// prompt drawn on the X screen, for a first start (a HOME nothing ran in) and for a returning
// user (a HOME where pendra ran once and the welcome guide was closed). Beside each start, the
// longest busy stretch of the page's main thread (and of the native main thread) from the start
// until a few seconds after the prompt, seen from /proc, and the load average.
//
//   cmake --build build --target pendra screen_probe
//   node bench/startup/run.mjs [--runs 5] [--users first,returning] [--watch 3] [--keep]
//   node bench/startup/run.mjs --floor [--runs 5]
//
// --floor times build/bench/startup/startup_floor instead (cmake --build build --target
// startup_floor): the least a GTK + WebKitGTK program does to draw one WebGL frame, the floor
// under pendra's start, measured the same way.
//
// Every start gets the same shell, bash with a prompt on a block of pure magenta, so "the prompt
// is drawn" is a magenta pixel on the screen (bench/terminal-vs-alacritty/screen_probe).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { binary, ensureDisplay } from '../../e2e/harness.mjs';
import { repository } from '../terminal-pane/streamsGenerator.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const RUNS = Number(option('runs', '5'));
const USERS = option('users', 'first,returning').split(',');
const WATCH_SECONDS = Number(option('watch', '3'));
const KEEP = args.includes('--keep');
const FLOOR = args.includes('--floor');
const FLOOR_BINARY = resolve(repository, 'build/bench/startup/startup_floor');
const PAGE_WATCH_MS = 60000;
const PROBE = resolve(repository, 'build/bench/terminal-vs-alacritty/screen_probe');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

for (const [what, path] of [
  FLOOR
    ? ['startup_floor (cmake --build build --target startup_floor)', FLOOR_BINARY]
    : ['pendra (cmake --build build --target pendra)', binary],
  ['screen_probe (cmake --build build --target screen_probe)', PROBE],
]) {
  if (!existsSync(path)) throw new Error(`${what} is missing: ${path}`);
}

export const BASHRC = String.raw`PS1='\[\e[48;2;255;0;255m\]    \[\e[0m\] \[\e[2 q\]'
HISTFILE=/dev/null
`;

export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

/**
 * The environment pendra gets from scripts/run.sh, with its own HOME: the caller's, less the
 * variables that would put its folders (and the webview's caches) outside that HOME.
 */
export function userEnvironment(home, display) {
  const env = { ...process.env, HOME: home, DISPLAY: display, SHELL: '/bin/bash' };
  for (const name of Object.keys(env)) {
    if (/^XDG_(DATA|STATE|CONFIG|CACHE)_HOME$/.test(name) || name.startsWith('PENDRA_')) delete env[name];
    if (name === 'MESA_SHADER_CACHE_DIR' || name.startsWith('WEBKIT_')) delete env[name];
  }
  return env;
}

export function newHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  writeFileSync(join(home, '.bashrc'), BASHRC);
  return home;
}

/**
 * Starts pendra with `env` and waits for its prompt; answers the pid, the ms to the prompt and
 * the longest busy stretches of the page's and the native main thread (ms) and when the page's
 * ended (ms after the start).
 */
export async function launch(env, watchSeconds = WATCH_SECONDS, executable = binary) {
  // A window of the previous start may still be on the screen for a moment after it ended.
  const clearBy = Date.now() + 15000;
  while (spawnSync(PROBE, ['wait', '1'], { env }).status === 0) {
    if (Date.now() > clearBy) throw new Error('a prompt is still on the screen from before this start');
    await sleep(200);
  }
  return new Promise((done, fail) => {
    const probe = spawn(PROBE, ['launch', '60000', '--watch', String(watchSeconds), '--', executable], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    probe.stdout.on('data', (chunk) => (out += chunk));
    probe.stderr.on('data', (chunk) => (err += chunk));
    probe.on('exit', (code) => {
      const [pid, ms, page, pageAt, native] = out.trim().split(' ').map(Number);
      if (code !== 0 || !Number.isFinite(ms)) fail(new Error(`no prompt from pendra (${out.trim()} ${err.trim()})`));
      else done({ pid, ms, page, pageAt, native });
    });
  });
}

/** The HOME in a process's environment, or null when it cannot be read. */
export function homeOf(pid) {
  try {
    const entry = readFileSync(`/proc/${pid}/environ`, 'latin1')
      .split('\0')
      .find((e) => e.startsWith('HOME='));
    return entry ? entry.slice(5) : null;
  } catch {
    return null;
  }
}

/**
 * Ends what a start left running under its own HOME: without a session bus in the caller's
 * environment, the toolkit launches one (it forks away from pendra's process group) and the
 * secret service is started on it, and both would outlive every run.
 */
export function reapHome(home) {
  if (!home || home === process.env.HOME) return;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    if (homeOf(name) !== home) continue;
    try {
      process.kill(Number(name), 'SIGTERM');
    } catch {
      // Gone already.
    }
  }
}

/** Ends pendra as logging out does (SIGTERM runs its exit steps), then whatever it left. */
export async function stop(pid) {
  const home = homeOf(pid);
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const end = Date.now() + 10000;
  while (Date.now() < end && existsSync(`/proc/${pid}`)) {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) break;
    await sleep(50);
  }
  try {
    process.kill(-pid, 'SIGKILL'); // screen_probe made it a group leader
  } catch {
    // Gone already.
  }
  reapHome(home);
}

/** The webview's stored data under a HOME, as a user's start leaves it. */
function webviewStorage(home) {
  const folder = join(home, '.local/share/com.pendra.app/webview');
  return existsSync(folder) ? readdirSync(folder, { recursive: true }).length : 0;
}

/**
 * A HOME where pendra has run once, as a user's first day leaves it: started, the welcome guide
 * closed with Escape (which stores that it was seen), and ended.
 */
export async function returningHome(display) {
  const home = newHome('pendra-startup-returning-');
  const env = userEnvironment(home, display);
  const first = await launch(env, 0);
  await sleep(1500);
  execFileSync('xdotool', ['mousemove', '300', '300', 'key', 'Escape'], { env });
  await sleep(2500);
  await stop(first.pid);
  if (webviewStorage(home) === 0) throw new Error(`the first start left no webview storage in ${home}`);
  return home;
}

/** The application log under a HOME, where the page's warnings land. */
const appLog = (home) => join(home, '.local/state/pendra/pendra.log');
const logSize = (home) => (existsSync(appLog(home)) ? statSync(appLog(home)).size : 0);

/**
 * The page's own account of its start (see ui/common/diagnostics): the longest hold-up of its
 * main thread in its first 20 s, logged when over 100 ms; answers the ms, or 0 when nothing was
 * logged. `from` is the log's size before the start.
 */
function pageBlock(home, from) {
  if (!existsSync(appLog(home))) return 0;
  const text = readFileSync(appLog(home)).subarray(from).toString('utf8');
  const found = [...text.matchAll(/Main thread blocked for (\d+)ms during start-up/g)];
  return found.length ? Number(found.at(-1)[1]) : 0;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor((sorted.length - 1) / 2)];
};

/** The floor's starts, each in a fresh HOME like a first start of pendra's. */
async function floor(display) {
  console.log(`startup_floor (one web view drawing one WebGL frame), ${RUNS} starts, display ${display}`);
  const rows = [];
  for (let i = 0; i < RUNS; i++) {
    const home = newHome('pendra-startup-floor-');
    const load = loadAverage().split(' ')[0];
    try {
      const started = await launch(userEnvironment(home, display), WATCH_SECONDS, FLOOR_BINARY);
      rows.push({ ...started, load: Number(load) });
      console.log(
        `  floor #${i + 1}: frame on the screen ${started.ms.toFixed(0)} ms; busy stretches seen from /proc: ` +
          `page ${started.page.toFixed(0)} ms, native ${started.native.toFixed(0)} ms; load ${load}`,
      );
      await stop(started.pid);
    } finally {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
    await sleep(1000);
  }
  const m = (key) => median(rows.map((r) => r[key])).toFixed(0);
  console.log(
    `floor: median frame on the screen ${m('ms')} ms, page stretch ${m('page')} ms, native ${m('native')} ms; ` +
      `load ${median(rows.map((r) => r.load)).toFixed(2)} (1-minute, median over the starts)`,
  );
}

async function main() {
  const display = await ensureDisplay();
  if (FLOOR) {
    await floor(display);
    console.log(`load average at the end: ${loadAverage()}`);
    return;
  }
  console.log(`pendra start-up, ${RUNS} starts each, started as scripts/run.sh starts it, display ${display}`);
  console.log(`load average at the start: ${loadAverage()} (${readdirSync('/sys/devices/system/cpu').filter((n) => /^cpu\d+$/.test(n)).length} processors)`);
  const homes = [];
  try {
    for (const user of USERS) {
      const rows = [];
      let home = null;
      if (user === 'returning') {
        home = await returningHome(display);
        homes.push(home);
      }
      for (let i = 0; i < RUNS; i++) {
        const runHome = home ?? newHome('pendra-startup-first-');
        if (!home) homes.push(runHome);
        const load = loadAverage().split(' ')[0];
        const before = logSize(runHome);
        const began = Date.now();
        const started = await launch(userEnvironment(runHome, display));
        // The page watches its first 20 s and logs when that is over, if anything held it up
        // for more than 100 ms; on a loaded machine the page starts many seconds after the
        // process, so a start is given a minute.
        let block = 0;
        while (!(block = pageBlock(runHome, before)) && Date.now() < began + PAGE_WATCH_MS) await sleep(500);
        rows.push({ ...started, block, load: Number(load) });
        console.log(
          `  ${user.padEnd(9)} #${i + 1}: prompt ${started.ms.toFixed(0)} ms; longest hold-up of the page's main thread ` +
            `${block ? `${block} ms` : 'at most 100 ms'} (page's own watch); busy stretches seen from /proc: page ${started.page.toFixed(0)} ms ` +
            `(ending ${started.pageAt.toFixed(0)} ms after the start), native ${started.native.toFixed(0)} ms; load ${load}`,
        );
        await stop(started.pid);
        await sleep(1000);
      }
      const m = (key) => median(rows.map((r) => r[key])).toFixed(0);
      console.log(
        `${user === 'first' ? 'first start (fresh HOME)' : 'returning user'}: median prompt ${m('ms')} ms, ` +
          `longest hold-up of the page's main thread median ${m('block')} ms (max ${Math.max(...rows.map((r) => r.block))}; 0: at most 100), ` +
          `longest page main-thread stretch median ${m('page')} ms (max ${Math.max(...rows.map((r) => r.page)).toFixed(0)}), ` +
          `native ${m('native')} ms; load ${median(rows.map((r) => r.load)).toFixed(2)} (1-minute, median over the starts)`,
      );
    }
  } finally {
    for (const home of homes) {
      if (!KEEP) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      else console.log(`kept ${home}`);
    }
  }
  console.log(`load average at the end: ${loadAverage()}`);
}

if (import.meta.url === `file://${process.argv[1]}`) await main();
