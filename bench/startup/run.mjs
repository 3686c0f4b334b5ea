// Start-up as a user meets it: the executable started as scripts/run.sh starts it (no flags, no
// WebDriver, the caller's environment with a HOME of its own), timed from the start to the first
// prompt drawn on the X screen, for a first start (a HOME nothing ran in) and for a returning
// user (a HOME where pendra ran once and the welcome guide was closed). Beside each start, the
// longest busy stretch of the page's main thread (and of the native main thread) from the start
// until a few seconds after the prompt, seen from /proc, and the load average.
//
//   cmake --build build --target pendra screen_probe
//   node bench/startup/run.mjs [--runs 5] [--users first,returning] [--watch 3] [--bus own|none] [--keep]
//   node bench/startup/run.mjs --floor [--runs 5] [--bus own|none]
//
// --floor times build/bench/startup/startup_floor instead (cmake --build build --target
// startup_floor): the least a GTK + WebKitGTK program does to draw one WebGL frame, the floor
// under pendra's start, measured the same way.
//
// --bus own (the default) starts every program on a session bus of its own, started for that
// start and ended with it, as a desktop session gives one; --bus none starts it with no session
// bus in its environment (a virtual display or a remote login), where the toolkit and the
// webview look for one themselves. The choice is printed with the figures.
//
// Every start gets the same shell, bash with a prompt on a block of pure magenta, so "the prompt
// is drawn" is a magenta pixel on the screen (bench/terminal-vs-alacritty/screen_probe).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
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
export const BUS = option('bus', 'own');
if (!['own', 'none'].includes(BUS)) throw new Error(`--bus is own or none, not ${BUS}`);
const FLOOR_BINARY = resolve(repository, 'build/bench/startup/startup_floor');
// The page watches its first 20 s; its account is looked for until this long after the prompt
// (the page starts before its prompt is drawn), and at most a minute after the start.
const PAGE_ACCOUNT_AFTER_PROMPT_MS = 25000;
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
  // The bus is the run's choice (--bus), never one the caller happens to have.
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return env;
}

/** Session buses started by sessionBus and not ended yet, by the pid of what runs on them. */
const buses = new Map();
/**
 * What this run started and has not ended yet: the HOMEs programs run under, bus daemons; and
 * every HOME it made.
 */
const running = { homes: new Set(), daemons: new Set(), made: new Set() };

/** Ends all this run left running and removes its HOMEs (unless --keep), when it ends early. */
function endEverything() {
  for (const home of running.homes) reapHome(home);
  for (const daemon of running.daemons) daemon.kill('SIGKILL');
  if (!KEEP) for (const home of running.made) rmSync(home, { recursive: true, force: true });
}
process.on('exit', endEverything);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

/**
 * A session bus of its own for one program: a dbus-daemon started with `env` (so what it starts,
 * the accessibility bus say, runs under the same HOME), its address in the environment answered.
 * end() stops it. Under --bus none there is none: the environment answered has no address.
 */
export async function sessionBus(env, bus = BUS) {
  const busless = { ...env };
  delete busless.DBUS_SESSION_BUS_ADDRESS;
  if (bus === 'none') return { env: busless, end() {} };
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    env: busless,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let text = '';
  const address = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('dbus-daemon gave no address within 10 s')), 10000);
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        done(text.split('\n')[0].trim());
      }
    });
    daemon.on('error', (error) => (clearTimeout(timer), fail(error)));
    daemon.on('exit', (code) => (clearTimeout(timer), fail(new Error(`dbus-daemon ended (${code}) before its address`))));
  }).catch((error) => {
    daemon.kill('SIGKILL');
    throw error;
  });
  daemon.stdout.destroy();
  running.daemons.add(daemon);
  daemon.on('exit', () => running.daemons.delete(daemon));
  return {
    env: { ...busless, DBUS_SESSION_BUS_ADDRESS: address },
    async end() {
      if (daemon.exitCode !== null || daemon.signalCode !== null) return;
      const ended = once(daemon, 'exit');
      daemon.kill('SIGTERM');
      await Promise.race([ended, sleep(2000)]);
      if (daemon.exitCode === null && daemon.signalCode === null) daemon.kill('SIGKILL');
    },
  };
}

export function newHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  running.made.add(home);
  writeFileSync(join(home, '.bashrc'), BASHRC);
  return home;
}

/** A start that showed no prompt within its time; what it left running has been ended. */
export class NoPrompt extends Error {}

/**
 * Starts pendra with `env` on a session bus of its own (--bus) and waits for its prompt;
 * answers the pid, the ms to the prompt and the longest busy stretches of the page's and the
 * native main thread (ms) and when the page's ended (ms after the start). stop(pid) ends it
 * and its bus. A start with no prompt within a minute is ended here (its process group, what
 * runs under its HOME, its bus) and rejected with NoPrompt.
 */
export async function launch(env, watchSeconds = WATCH_SECONDS, executable = binary) {
  // A window of the previous start may still be on the screen for a moment after it ended.
  const clearBy = Date.now() + 15000;
  while (spawnSync(PROBE, ['wait', '1'], { env }).status === 0) {
    if (Date.now() > clearBy) throw new Error('a prompt is still on the screen from before this start');
    await sleep(200);
  }
  const bus = await sessionBus(env);
  running.homes.add(env.HOME);
  const started = new Promise((done, fail) => {
    const probe = spawn(PROBE, ['launch', '60000', '--watch', String(watchSeconds), '--', executable], {
      env: bus.env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    probe.stdout.on('data', (chunk) => (out += chunk));
    probe.stderr.on('data', (chunk) => (err += chunk));
    probe.on('exit', (code) => {
      const [pid, ms, page, pageAt, native] = out.trim().split(' ').map(Number);
      if (code !== 0 || !Number.isFinite(ms)) {
        const error = new NoPrompt(`no prompt from ${executable} within 60 s (${out.trim()} ${err.trim()})`);
        error.pid = Number.isInteger(pid) && pid > 0 ? pid : null;
        fail(error);
      } else done({ pid, ms, page, pageAt, native });
    });
  });
  try {
    const result = await started;
    buses.set(result.pid, bus);
    return result;
  } catch (error) {
    // The probe gives up but leaves the program running: it and all it started are ended here.
    if (error.pid) {
      try {
        process.kill(-error.pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
    }
    reapHome(env.HOME);
    running.homes.delete(env.HOME);
    await bus.end();
    throw error;
  }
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
  const bus = buses.get(pid);
  buses.delete(pid);
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    await bus?.end();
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
  running.homes.delete(home);
  await bus?.end();
}

/** The webview's stored data under a HOME, as a user's start leaves it. */
function webviewStorage(home) {
  const folder = join(home, '.local/share/com.pendra.app/webview');
  return existsSync(folder) ? readdirSync(folder, { recursive: true }).length : 0;
}

/**
 * Whether the webview's stored data under a HOME holds the flag the welcome guide writes when it
 * is closed (ui/common/onboarding/onboardingFlag.ts). The webview keeps browser storage in SQLite
 * files, keys as UTF-8 or UTF-16 text; the flag's name is searched for in both.
 */
const GUIDE_CLOSED_KEY = 'pendra-onboarding-complete-v1';
function guideClosed(home) {
  const folder = join(home, '.local/share/com.pendra.app/webview');
  if (!existsSync(folder)) return false;
  const needles = [Buffer.from(GUIDE_CLOSED_KEY, 'utf8'), Buffer.from(GUIDE_CLOSED_KEY, 'utf16le')];
  for (const name of readdirSync(folder, { recursive: true })) {
    const path = join(folder, String(name));
    if (!statSync(path).isFile()) continue;
    const bytes = readFileSync(path);
    if (needles.some((needle) => bytes.includes(needle))) return true;
  }
  return false;
}

/**
 * A HOME where pendra has run once, as a user's first day leaves it: started, the welcome guide
 * closed with Escape (which stores that it was seen), and ended. Under load the Escape can come
 * before the guide is open; the start is then made again with a longer wait, and a HOME whose
 * guide was never closed is not a returning user's.
 */
export async function returningHome(display) {
  const home = newHome('pendra-startup-returning-');
  const env = userEnvironment(home, display);
  for (let attempt = 1; attempt <= 3; attempt++) {
    const first = await launch(env, 0).catch((error) => {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      throw error;
    });
    await sleep(1500 * attempt);
    execFileSync('xdotool', ['mousemove', '300', '300', 'key', 'Escape'], { env });
    await sleep(2500);
    await stop(first.pid);
    if (webviewStorage(home) === 0) throw new Error(`the first start left no webview storage in ${home}`);
    if (guideClosed(home)) return home;
    console.log(`returning user: start ${attempt} of its HOME did not store the guide as closed; again`);
  }
  throw new Error(`three starts in ${home} never stored the welcome guide as closed`);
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

const busWords = () =>
  BUS === 'own' ? 'each start on a session bus of its own (--bus own)' : 'no session bus in the environment (--bus none)';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor((sorted.length - 1) / 2)];
};

/** The floor's starts, each in a fresh HOME like a first start of pendra's. */
async function floor(display) {
  console.log(`startup_floor (one web view drawing one WebGL frame), ${RUNS} starts, display ${display}, ${busWords()}`);
  const rows = [];
  let failed = 0;
  for (let i = 0; i < RUNS; i++) {
    const home = newHome('pendra-startup-floor-');
    const load = loadAverage().split(' ')[0];
    try {
      const started = await launch(userEnvironment(home, display), WATCH_SECONDS, FLOOR_BINARY).catch((error) => {
        if (!(error instanceof NoPrompt)) throw error;
        failed++;
        console.log(`  floor #${i + 1}: ${error.message}; ended and its HOME removed; load ${load}`);
        return null;
      });
      if (!started) continue;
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
  if (rows.length === 0) {
    console.log(`floor: none of the ${RUNS} starts drew its frame; ${busWords()}`);
    return;
  }
  console.log(
    `floor: median frame on the screen ${m('ms')} ms, page stretch ${m('page')} ms, native ${m('native')} ms; ` +
      `load ${median(rows.map((r) => r.load)).toFixed(2)} (1-minute, median over the starts); ${busWords()}` +
      (failed ? `; ${failed} of ${RUNS} starts drew no frame and are not in the medians` : ''),
  );
}

async function main() {
  const display = await ensureDisplay();
  if (FLOOR) {
    await floor(display);
    console.log(`load average at the end: ${loadAverage()}`);
    return;
  }
  console.log(`pendra start-up, ${RUNS} starts each, started as scripts/run.sh starts it, display ${display}, ${busWords()}`);
  console.log(`load average at the start: ${loadAverage()} (${readdirSync('/sys/devices/system/cpu').filter((n) => /^cpu\d+$/.test(n)).length} processors)`);
  const homes = [];
  try {
    for (const user of USERS) {
      const rows = [];
      let failed = 0;
      let home = null;
      if (user === 'returning') {
        try {
          home = await returningHome(display);
        } catch (error) {
          if (!(error instanceof NoPrompt)) throw error;
          console.log(`returning user: the start that makes its HOME showed no prompt (${error.message}); not timed`);
          continue;
        }
        homes.push(home);
      }
      for (let i = 0; i < RUNS; i++) {
        const runHome = home ?? newHome('pendra-startup-first-');
        const load = loadAverage().split(' ')[0];
        const before = logSize(runHome);
        const began = Date.now();
        let started;
        try {
          started = await launch(userEnvironment(runHome, display));
        } catch (error) {
          if (!(error instanceof NoPrompt)) throw error;
          failed++;
          if (!home) rmSync(runHome, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
          console.log(`  ${user.padEnd(9)} #${i + 1}: ${error.message}; ended${home ? '' : ' and its HOME removed'}; load ${load}`);
          await sleep(1000);
          continue;
        }
        if (!home) homes.push(runHome);
        // The page watches its first 20 s and logs when that is over, if anything held it up
        // for more than 100 ms. Its watch began before the prompt was drawn.
        const deadline = Math.min(began + started.ms + PAGE_ACCOUNT_AFTER_PROMPT_MS, began + PAGE_WATCH_MS);
        let block = 0;
        while (!(block = pageBlock(runHome, before)) && Date.now() < deadline) await sleep(500);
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
      if (rows.length === 0) {
        console.log(`${user}: none of the ${RUNS} starts showed a prompt; ${busWords()}`);
        continue;
      }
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
