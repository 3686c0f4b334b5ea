// pendra beside alacritty on the same display, the same files and the same grid, in one run:
// `cat` of three streams, launch to the first prompt drawn, memory (PSS of every process) idle
// and during 20 s of `yes`, Ctrl+C out of that flood, and key-to-screen latency (with a plain
// text field in WebKitGTK's MiniBrowser beside them, the webview's own baseline).
//
//   bench/terminal-vs-alacritty/setup.sh                      (once: installs alacritty)
//   cmake --build build --target pendra screen_probe
//   node bench/terminal-vs-alacritty/run.mjs [--runs 5] [--only cat,launch,memory,keys] [--streams a,b,d] [--bus own|none]
//
// pendra is started as scripts/run.sh starts it (no flags, no WebDriver, the caller's
// environment) in a HOME of a returning user (one start before, its welcome guide closed), and
// typed to through XTest as alacritty is. The load average is printed beside every figure.
// Every program gets the same environment as to the session bus: by default each start a bus
// of its own (--bus own), or none (--bus none); see ../startup.
//
// Every shell runs bash with a prompt on a block of pure magenta, so "the prompt is drawn" is
// the same test for every program (screen_probe polls the X screen for it). A `cat` is timed in
// the terminal's own shell, from before `cat` until the terminal answers a device-attributes
// query sent after it: a terminal answers only once it has parsed everything before it.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { binary, ensureDisplay } from '../../e2e/harness.mjs';
import {
  BUS,
  homeOf,
  launch as launchPendra,
  loadAverage,
  reapHome,
  returningHome,
  sessionBus,
  stop as stopPendra,
  userEnvironment,
} from '../startup/run.mjs';
import { repository, streamsGenerator } from '../terminal-pane/streamsGenerator.mjs';
import { processTree, pssKiB } from './processes.mjs';
import { KINDS, kinds } from '../terminal-memory/kinds.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const RUNS = Number(option('runs', '5'));
const ONLY = new Set(option('only', 'cat,launch,memory,keys').split(','));
// With --kinds the flood's peak is also taken apart by process and kind of mapping.
const KINDS_AT_PEAK = args.includes('--kinds');
// The streams to cat: a (ASCII), b (SGR), d (CJK/emoji).
const STREAMS = new Set(option('streams', 'a,b,d').split(','));
const YES_SECONDS = 20;
const KEY_SAMPLES = 40;
const PROBE = resolve(repository, 'build/bench/terminal-vs-alacritty/screen_probe');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const ENTER = '\uE007';
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

for (const [what, path] of [
  ['pendra', binary],
  ['screen_probe (cmake --build build --target screen_probe)', PROBE],
]) {
  if (!existsSync(path)) throw new Error(`${what} is missing: ${path}`);
}
if (spawnSync('sh', ['-c', 'command -v alacritty']).status !== 0) {
  throw new Error('alacritty is missing: run bench/terminal-vs-alacritty/setup.sh');
}

const work = mkdtempSync(join(tmpdir(), 'pendra-vs-'));
const display = await ensureDisplay();
// As pendra's (../startup's userEnvironment): the accessibility bridge on, the bus the run's.
const env = { ...process.env, DISPLAY: display, SHELL: '/bin/bash' };
delete env.NO_AT_BRIDGE;
delete env.DBUS_SESSION_BUS_ADDRESS;

// The prompt: a magenta block, then the cursor (steady, so no blink changes the screen).
const BASHRC = String.raw`PS1='\[\e[48;2;255;0;255m\]    \[\e[0m\] \[\e[2 q\]'
HISTFILE=/dev/null
`;
// Times each `cat` in the terminal, as explained at the top; the last line says "done".
const CAT_TIMES = String.raw`out=$1 runs=$2; shift 2
echo started >> "$out"
stty -echo -icanon
for file in "$@"; do
  for run in $(seq 0 "$runs"); do
    start=$(date +%s%N)
    cat "$file"
    printf '\033[c'
    IFS= read -r -d c reply
    end=$(date +%s%N)
    [ "$run" -gt 0 ] && echo "$file $(( (end - start) / 1000000 ))" >> "$out"
  done
done
stty sane
echo done >> "$out"
clear
`;

function home(name) {
  const folder = join(work, name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, '.bashrc'), BASHRC);
  return folder;
}

function probe(...probeArgs) {
  const done = spawnSync(PROBE, probeArgs, { env, encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`screen_probe ${probeArgs.join(' ')}: ${done.stdout}${done.stderr}`);
  return done.stdout.trim();
}

/** Session buses of the programs started here, by pid; stop ends them. */
const buses = new Map();

/**
 * Starts a program on a session bus of its own (--bus, as pendra's starts) and waits for its
 * prompt; answers its pid and the milliseconds. A program that shows none is ended with its bus.
 */
async function launch(command, commandArgs, extraEnv) {
  const bus = await sessionBus({ ...env, ...extraEnv });
  const done = spawnSync(PROBE, ['launch', '20000', '--', command, ...commandArgs], {
    env: bus.env,
    encoding: 'utf8',
  });
  const [pid, ms] = done.stdout.trim().split(' ');
  if (done.status !== 0) {
    if (Number(pid) > 0) await stop(Number(pid), bus.env.HOME);
    await bus.end();
    throw new Error(`no prompt from ${command} (${done.stdout.trim()} ${done.stderr.trim()})`);
  }
  buses.set(Number(pid), bus);
  return { pid: Number(pid), ms: Number(ms) };
}

/** Ends a started program's group, then what it left under its HOME, then its bus. */
async function stop(pid, home = homeOf(pid)) {
  try {
    process.kill(-pid, 'SIGKILL'); // screen_probe made it a group leader
  } catch {
    // Gone already.
  }
  reapHome(home);
  await buses.get(pid)?.end();
  buses.delete(pid);
}

async function waitForFile(path, predicate, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (existsSync(path) && predicate(readFileSync(path, 'utf8'))) return readFileSync(path, 'utf8');
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${path}`);
}

/**
 * waitForFile for a program that must stay up meanwhile: answers null at the time limit, and
 * throws as soon as the program has ended (its shell cannot write the file any more).
 */
async function waitForFileWhile(path, predicate, timeoutMs, pid, name) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (existsSync(path) && predicate(readFileSync(path, 'utf8'))) return readFileSync(path, 'utf8');
    if (!existsSync(`/proc/${pid}`)) throw new Error(`${name} ended before its shell wrote ${path}`);
    await sleep(100);
  }
  return null;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor((sorted.length - 1) / 2)];
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const sumPss = (pids) => pssKiB(pids).reduce((sum, row) => sum + row.pss, 0);
const mib = (kib) => (kib / 1024).toFixed(0);

/** The cat times a script wrote: median seconds by file. */
function catMedians(text) {
  const byFile = new Map();
  for (const line of text.split('\n')) {
    const [file, ms] = line.split(' ');
    if (!ms) continue;
    byFile.set(file, [...(byFile.get(file) ?? []), Number(ms) / 1000]);
  }
  return new Map([...byFile].map(([file, seconds]) => [file, median(seconds)]));
}

/** Which part of pendra a process is: the started one is the native side. */
function role(row, root) {
  if (row.pid === root) return 'native';
  if (row.name.startsWith('WebKitWebProces')) return 'web';
  if (row.name.startsWith('WebKitNetworkPr')) return 'network';
  return 'programs'; // the shell, yes, the buses
}

/** {role: {kind: {pss, dirty}}} (KiB) of a tree, read from smaps. */
function kindTable(rows, root) {
  const table = {};
  for (const row of rows) {
    const found = kinds(row.pid);
    if (!found) continue;
    const into = (table[role(row, root)] ??= Object.fromEntries(KINDS.map((kind) => [kind, { pss: 0, dirty: 0 }])));
    if (role(row, root) !== 'programs') (table.largest ??= {})[role(row, root)] = found.anonymous.slice(0, 12);
    for (const kind of KINDS) {
      into[kind].pss += found.byKind[kind].pss;
      into[kind].dirty += found.byKind[kind].dirty;
    }
  }
  return table;
}

/**
 * Samples the PSS of a tree for the flood; answers the peak (KiB) and, with --kinds, the
 * kinds of mapping at the sample with the peak.
 */
async function peakDuring(root, seconds, exclude = []) {
  let peak = 0;
  let table = null;
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const rows = pssKiB(processTree(root).filter((pid) => !exclude.includes(pid)));
    const pss = rows.reduce((sum, row) => sum + row.pss, 0);
    if (pss > peak) {
      peak = pss;
      if (KINDS_AT_PEAK) table = kindTable(rows, root);
    }
    await sleep(200);
  }
  return { peak, table };
}

function printKindTable(title, table) {
  const fmt = (kib) => (kib / 1024).toFixed(1);
  console.log(`${title} (MiB, PSS/private dirty):`);
  console.log(`  ${'process'.padEnd(9)}${KINDS.map((kind) => kind.padStart(12)).join('')}`);
  for (const [name, byKind] of Object.entries(table)) {
    if (name === 'largest') continue;
    console.log(`  ${name.padEnd(9)}${KINDS.map((kind) => `${fmt(byKind[kind].pss)}/${fmt(byKind[kind].dirty)}`.padStart(12)).join('')}`);
  }
  for (const [name, mappings] of Object.entries(table.largest ?? {})) {
    const list = mappings.map(({ size, dirty }) => `${fmt(dirty)} of ${fmt(size)}`).join(', ');
    console.log(`  ${name}'s largest anonymous mappings (MiB written of mapped): ${list}`);
  }
}

const results = { pendra: {}, alacritty: {}, field: {} };
const streams = [];
try {
  if (ONLY.has('cat')) {
    const generator = streamsGenerator();
    const make = (mibs, cases) =>
      spawnSync('node', [generator, '--out', work, '--mib', String(mibs), '--cases', cases], { stdio: 'ignore' });
    if (STREAMS.has('a')) {
      make(100, 'a');
      streams.push(['100 MiB ASCII', join(work, 'a-ascii.bin')]);
    }
    for (const [letter, name, file] of [
      ['b', '32 MiB SGR', 'b-sgr.bin'],
      ['d', '32 MiB CJK/emoji', 'd-unicode.bin'],
    ]) {
      if (!STREAMS.has(letter)) continue;
      make(32, letter);
      streams.push([name, join(work, file)]);
    }
    writeFileSync(join(work, 'cat-times.sh'), CAT_TIMES);
  }

  // ---- pendra, started as a user starts it and typed to through XTest, as alacritty is
  const pendraHome = await returningHome(display);
  const pendraEnv = userEnvironment(pendraHome, display);
  let grid;
  const app = await launchPendra(pendraEnv, 0);
  try {
    await sleep(1000);
    // The grid alacritty gets: pendra's pane size, asked of its shell (XTest types no '>').
    const gridFile = join(work, 'grid.txt');
    writeFileSync(join(work, 'grid.sh'), `stty size > ${gridFile}\n`);
    probe('type', `bash ${join(work, 'grid.sh')}`);
    const [rows, cols] = (await waitForFile(gridFile, (t) => /\d+ \d+/.test(t), 30000)).trim().split(' ').map(Number);
    grid = { rows, cols };
    probe('type', 'clear');
    const root = app.pid;
    if (ONLY.has('cat')) {
      const out = join(work, 'pendra-cat.txt');
      results.pendra.catLoad = loadAverage();
      probe('type', `bash ${join(work, 'cat-times.sh')} ${out} ${RUNS} ${streams.map(([, f]) => f).join(' ')}`);
      results.pendra.cat = catMedians(await waitForFile(out, (t) => t.includes('done'), 1800000));
      await sleep(500);
    }
    if (ONLY.has('memory')) {
      await sleep(1000);
      results.pendra.memoryLoad = loadAverage();
      results.pendra.idle = sumPss(processTree(root));
      if (KINDS_AT_PEAK) printKindTable('pendra idle, by process and kind', kindTable(pssKiB(processTree(root)), root));
      probe('type', 'yes');
      ({ peak: results.pendra.peak, table: results.pendra.peakKinds } = await peakDuring(root, YES_SECONDS));
      // Printed at once: the Ctrl+C that follows may fail on a loaded machine.
      if (results.pendra.peakKinds) {
        printKindTable(`pendra at the flood's peak (${mib(results.pendra.peak)} MiB), by process and kind`, results.pendra.peakKinds);
      }
      results.pendra.interrupt = Number(probe('interrupt', '5000'));
      await sleep(500);
      probe('type', 'clear');
    }
    if (ONLY.has('keys')) {
      await sleep(500);
      results.pendra.keysLoad = loadAverage();
      results.pendra.keys = probe('keys', String(KEY_SAMPLES)).split('\n').map(Number);
    }
  } finally {
    await stopPendra(app.pid);
  }

  if (ONLY.has('launch')) {
    // The returning user's HOME from above: every start after its first, as every later day.
    const launches = [];
    results.pendra.launchLoad = loadAverage();
    for (let i = 0; i < RUNS; i++) {
      const { pid, ms } = await launchPendra(pendraEnv, 0);
      launches.push(ms);
      await stopPendra(pid);
      await sleep(1000);
    }
    results.pendra.launch = launches;
  }
  rmSync(pendraHome, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });

  // ---- alacritty, the same grid, typed to through XTest
  // alacritty sets HOME from the user database, so its shell is handed the prompt's file.
  const alacrittyHome = home('alacritty');
  const alacrittyArgs = [
    '-o', `window.dimensions.columns=${grid.cols}`,
    '-o', `window.dimensions.lines=${grid.rows}`,
    '-o', 'window.position.x=0', '-o', 'window.position.y=0',
    '-e', '/bin/bash', '--rcfile', join(alacrittyHome, '.bashrc'), '-i',
  ];
  const started = await launch('alacritty', alacrittyArgs, { HOME: alacrittyHome });
  try {
    await sleep(300);
    if (ONLY.has('cat')) {
      const out = join(work, 'alacritty-cat.txt');
      results.alacritty.catLoad = loadAverage();
      const command = `bash ${join(work, 'cat-times.sh')} ${out} ${RUNS} ${streams.map(([, f]) => f).join(' ')}`;
      probe('type', command);
      // A line typed before the shell reads its terminal can be lost: it is typed once more
      // when the script has not started within 15 s.
      if (!(await waitForFileWhile(out, (t) => t.includes('started'), 15000, started.pid, 'alacritty'))) {
        probe('type', command);
      }
      const times = await waitForFileWhile(out, (t) => t.includes('done'), 1800000, started.pid, 'alacritty');
      if (times === null) throw new Error('alacritty did not finish its cat runs within 30 minutes');
      results.alacritty.cat = catMedians(times);
      await sleep(500);
    }
    if (ONLY.has('memory')) {
      results.alacritty.memoryLoad = loadAverage();
      results.alacritty.idle = sumPss(processTree(started.pid));
      probe('type', 'yes');
      ({ peak: results.alacritty.peak } = await peakDuring(started.pid, YES_SECONDS));
      results.alacritty.interrupt = Number(probe('interrupt', '5000'));
      await sleep(500);
      probe('type', 'clear');
    }
    if (ONLY.has('keys')) {
      await sleep(500);
      results.alacritty.keysLoad = loadAverage();
      results.alacritty.keys = probe('keys', String(KEY_SAMPLES)).split('\n').map(Number);
    }
  } finally {
    await stop(started.pid);
  }
  if (ONLY.has('launch')) {
    const launches = [];
    results.alacritty.launchLoad = loadAverage();
    for (let i = 0; i <= RUNS; i++) {
      const { pid, ms } = await launch('alacritty', alacrittyArgs, { HOME: alacrittyHome });
      if (i > 0) launches.push(ms);
      await stop(pid);
      await sleep(500);
    }
    results.alacritty.launch = launches;
  }

  // ---- the webview's baseline: a plain field in MiniBrowser (its keys, and what a page that
  // holds nothing else costs in memory: the floor of any program drawn in this webview)
  if ((ONLY.has('keys') || ONLY.has('memory')) && existsSync(MINIBROWSER)) {
    const page = join(work, 'field.html');
    writeFileSync(
      page,
      '<!doctype html><body style="margin:0;background:#000">' +
        '<input autofocus style="position:absolute;left:8px;top:8px;width:300px;font:20px monospace;' +
        'background:#ff00ff;color:#000;caret-color:transparent;border:0;outline:0">',
    );
    const browser = await launch(MINIBROWSER, [`file://${page}`], { HOME: home('minibrowser') });
    try {
      await sleep(1000);
      if (ONLY.has('memory')) results.field.idle = sumPss(processTree(browser.pid));
      if (ONLY.has('keys')) results.field.keys = probe('keys', String(KEY_SAMPLES)).split('\n').map(Number);
    } finally {
      await stop(browser.pid);
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

// ---- the figures
const { pendra, alacritty, field } = results;
console.log(
  `pendra beside alacritty, ${streams.length ? `median of ${RUNS} after a warm-up, ` : ''}on display ${display}, ` +
    (BUS === 'own' ? 'each start on a session bus of its own (--bus own)' : 'no session bus in the environment (--bus none)'),
);
console.log('load average (1, 5, 15 minutes) when each part began:');
for (const [name, key] of [['cat', 'catLoad'], ['launch', 'launchLoad'], ['memory', 'memoryLoad'], ['keys', 'keysLoad']]) {
  if (pendra[key]) console.log(`  ${name.padEnd(7)} pendra ${pendra[key]}  alacritty ${alacritty[key] ?? '-'}`);
}
console.log(`load average at the end: ${loadAverage()}`);
if (pendra.cat && alacritty.cat) {
  console.log('cat (seconds until the terminal has parsed it all):');
  for (const [name, file] of streams) {
    const p = pendra.cat.get(file);
    const a = alacritty.cat.get(file);
    console.log(`  ${name.padEnd(18)} pendra ${p.toFixed(2)}  alacritty ${a.toFixed(2)}  ratio ${(p / a).toFixed(2)}`);
  }
}
if (pendra.launch) {
  const p = median(pendra.launch);
  const a = median(alacritty.launch ?? []);
  console.log(`launch to the first prompt drawn: pendra ${p.toFixed(0)} ms  alacritty ${a.toFixed(0)} ms  ratio ${(p / a).toFixed(2)}`);
}
if (pendra.peak) {
  console.log(
    `memory, PSS of all processes: idle pendra ${mib(pendra.idle)} MiB  alacritty ${mib(alacritty.idle)} MiB; ` +
      `peak during ${YES_SECONDS} s of yes: pendra ${mib(pendra.peak)} MiB  alacritty ${mib(alacritty.peak)} MiB  ` +
      `ratio ${(pendra.peak / alacritty.peak).toFixed(2)}`,
  );
  if (field.idle)
    console.log(
      `  the webview's floor: MiniBrowser showing one text field ${mib(field.idle)} MiB ` +
        `(${(field.idle / alacritty.peak).toFixed(2)} times alacritty's peak)`,
    );
  console.log(`Ctrl+C in the flood to the prompt drawn: pendra ${pendra.interrupt.toFixed(0)} ms  alacritty ${alacritty.interrupt.toFixed(0)} ms`);
}
if (pendra.keys) {
  const row = (name, samples) =>
    samples
      ? `  ${name.padEnd(24)} median ${median(samples).toFixed(1)} ms  p95 ${percentile(samples, 95).toFixed(1)} ms`
      : `  ${name.padEnd(24)} (not run)`;
  console.log(`key to screen (XTest press until the cells change, ${KEY_SAMPLES} samples):`);
  console.log(row('pendra', pendra.keys));
  console.log(row('MiniBrowser <input>', field.keys));
  console.log(row('alacritty', alacritty.keys));
}
