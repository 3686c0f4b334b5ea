// pendra's memory as a user's start leaves it (started as scripts/run.sh starts it, no flags,
// no WebDriver, a returning user's HOME): the PSS of every process of the application (the
// webview's processes and the shells included) with 1, 5 and 10 terminal panes, beside the
// webview's floor (WebKitGTK's MiniBrowser showing one text field); then a scripted session
// (a split, output, the settings window opened and closed, a pane ended, every minute) that
// prints the PSS every minute, to show whether it levels off.
//
//   cmake --build build --target pendra screen_probe
//   node bench/terminal-memory/run.mjs [--runs 5] [--minutes 10] [--only panes,session,kinds]
//       [--compare <other pendra executable>]
//
// `kinds` takes one pane's idle memory apart by process and by kind of mapping (smaps: the
// malloc heap, other anonymous memory, shared memory, GL libraries, other libraries, files),
// beside the floor's processes. `--compare` starts a second executable in turn with the first,
// run by run, for the panes and kinds parts, and prints each one's figures.
//
// Keys go in through XTest (xdotool) with the pointer over the window, as a user's would.
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, existsSync, lstatSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { binary, closeWindowTool, ensureDisplay } from '../../e2e/harness.mjs';
import { launch, loadAverage, newHome, returningHome, stop, userEnvironment } from '../startup/run.mjs';
import { repository } from '../terminal-pane/streamsGenerator.mjs';
import { processTree, pssKiB } from '../terminal-vs-alacritty/processes.mjs';
import { KINDS, kinds } from './kinds.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? args[at + 1] : fallback;
};
const RUNS = Number(option('runs', '5'));
const MINUTES = Number(option('minutes', '10'));
const ONLY = new Set(option('only', 'panes,session').split(','));
const COMPARE = option('compare', null);
// Each start takes the executables in turn, so both see the same minutes of the machine's load.
const BUILDS = COMPARE ? [binary, resolve(COMPARE)] : [binary];
const PROBE = resolve(repository, 'build/bench/terminal-vs-alacritty/screen_probe');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const mib = (kib) => (kib / 1024).toFixed(0);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor((sorted.length - 1) / 2)];
};

const display = await ensureDisplay();

const shells = (pid) => pssKiB(processTree(pid)).filter((row) => row.name === 'bash').length;
const pss = (pid) => pssKiB(processTree(pid)).reduce((sum, row) => sum + row.pss, 0);
const privateMemory = (pid) => pssKiB(processTree(pid)).reduce((sum, row) => sum + row.private, 0);
/** PSS summed by process name (the web process, the native one, the shells, ...), MiB. */
function pssByName(pid) {
  const byName = new Map();
  for (const row of pssKiB(processTree(pid))) byName.set(row.name, (byName.get(row.name) ?? 0) + row.pss);
  return [...byName].sort((a, b) => b[1] - a[1]).map(([name, kib]) => `${name} ${mib(kib)}`).join(', ');
}

function keys(env, ...chords) {
  execFileSync('xdotool', ['mousemove', '400', '300', ...chords.flatMap((chord) => ['key', '--delay', '40', chord])], { env });
}
function type(env, text) {
  execFileSync('xdotool', ['mousemove', '400', '300', 'type', '--delay', '5', text], { env });
  keys(env, 'Return');
}

/** The shown top-level windows titled "Settings" (closing one hides it). */
function settingsWindows(env) {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { env, encoding: 'utf8' });
  return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "Settings".*?\s(\d+)x(\d+)[+-]/gm)]
    .filter((m) => Number(m[2]) > 10 && Number(m[3]) > 10)
    .map((m) => m[1])
    .filter((id) => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { env, encoding: 'utf8' })));
}

async function waitFor(predicate, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (predicate()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** Splits the active pane until `count` shells run; alternating directions keeps panes usable. */
async function splitTo(env, pid, count) {
  for (let n = shells(pid); n < count; n++) {
    keys(env, n % 2 ? 'ctrl+alt+shift+d' : 'ctrl+shift+d');
    await waitFor(() => shells(pid) > n, `shell ${n + 1}`);
  }
  // Let the new panes draw and the page settle before reading memory.
  await sleep(3000);
}

const label = (which) => (BUILDS.length > 1 ? ` [${which === 0 ? 'A' : 'B'}]` : '');

/** WebKitGTK's MiniBrowser showing one text field, in a fresh HOME: the webview's floor. */
async function startFloor() {
  const page = join(home, 'field.html');
  writeFileSync(page, '<!doctype html><body style="margin:0"><input autofocus style="background:#ff00ff;width:300px;font:20px monospace">');
  const floorHome = newHome('pendra-memory-floor-');
  const done = spawnSync(PROBE, ['launch', '30000', '--', MINIBROWSER, `file://${page}`], {
    env: userEnvironment(floorHome, display),
    encoding: 'utf8',
  });
  const pid = Number(done.stdout.trim().split(' ')[0]);
  if (done.status !== 0 || !(pid > 0)) throw new Error(`MiniBrowser: ${done.stdout}${done.stderr}`);
  return {
    pid,
    stop: async () => {
      await stop(pid);
      rmSync(floorHome, { recursive: true, force: true });
    },
  };
}

/** Private memory (MiB) by part of the application: the native side, the web processes, ... */
function privateByRole(pid) {
  const byRole = new Map();
  for (const row of pssKiB(processTree(pid))) byRole.set(role(row, pid), (byRole.get(role(row, pid)) ?? 0) + row.private);
  return [...byRole].map(([name, kib]) => `${name} ${mib(kib)}`).join(', ');
}

/** Which part of the application a process is: the started one is the native side. */
function role(row, rootPid) {
  if (row.pid === rootPid) return 'native';
  if (row.name.startsWith('WebKitWebProces')) return 'web';
  if (row.name.startsWith('WebKitNetworkPr')) return 'network';
  if (row.name === 'bash') return 'shells';
  return 'other';
}

/** {role: {kind: {pss, dirty}}} (KiB) over every process of the tree, roles summed. */
function kindTable(rootPid) {
  const table = {};
  for (const row of pssKiB(processTree(rootPid))) {
    const found = kinds(row.pid);
    if (!found) continue;
    const into = (table[role(row, rootPid)] ??= Object.fromEntries(KINDS.map((kind) => [kind, { pss: 0, dirty: 0 }])));
    for (const kind of KINDS) {
      into[kind].pss += found.byKind[kind].pss;
      into[kind].dirty += found.byKind[kind].dirty;
    }
  }
  return table;
}

const sumOf = (byKind, field) => KINDS.reduce((sum, kind) => sum + byKind[kind][field], 0);
function totalsLine(table) {
  return Object.entries(table)
    .map(([name, byKind]) => `${name} ${mib(sumOf(byKind, 'pss'))}/${mib(sumOf(byKind, 'dirty'))}`)
    .join(', ');
}

/** The median of each cell over the runs' tables, one line per role and a total line. */
function printKinds(title, tables) {
  const roles = [...new Set(tables.flatMap((table) => Object.keys(table)))];
  const cell = (role, kind, field) => median(tables.map((table) => table[role]?.[kind]?.[field] ?? 0));
  const fmt = (kib) => (kib / 1024).toFixed(1);
  const row = (name, cells) => console.log(`    ${name.padEnd(8)} ${cells.map((text) => text.padStart(13)).join('')}`);
  console.log(`  ${title}`);
  row('process', [...KINDS, 'total']);
  for (const name of roles) {
    const whole = (field) => median(tables.map((table) => (table[name] ? sumOf(table[name], field) : 0)));
    row(name, [...KINDS.map((kind) => `${fmt(cell(name, kind, 'pss'))}/${fmt(cell(name, kind, 'dirty'))}`), `${fmt(whole('pss'))}/${fmt(whole('dirty'))}`]);
  }
  const across = (table, pick) => Object.values(table).reduce((sum, byKind) => sum + pick(byKind), 0);
  const total = (pick) => fmt(median(tables.map((table) => across(table, pick))));
  row('all', [
    ...KINDS.map((kind) => `${total((byKind) => byKind[kind].pss)}/${total((byKind) => byKind[kind].dirty)}`),
    `${total((byKind) => sumOf(byKind, 'pss'))}/${total((byKind) => sumOf(byKind, 'dirty'))}`,
  ]);
}

console.log(`pendra memory (PSS of every process, MiB), started as scripts/run.sh starts it, display ${display}`);
console.log(`load average at the start: ${loadAverage()}`);
// The workspace's layout is kept between starts, so every start gets its own copy of one
// returning user's HOME: panes split in one run are not restored in the next.
const home = await returningHome(display);
const copies = [];
function freshCopy() {
  const copy = mkdtempSync(join(tmpdir(), 'pendra-memory-'));
  // Sockets (the keyring's, the MCP listener's) belong to processes that have ended.
  cpSync(home, copy, { recursive: true, filter: (path) => !lstatSync(path).isSocket() });
  copies.push(copy);
  return userEnvironment(copy, display);
}
try {
  if (ONLY.has('panes')) {
    // Per executable: the PSS and private memory of each start with 1, 5 and 10 panes.
    const rows = BUILDS.map(() => ({ 1: [], 5: [], 10: [] }));
    const privateRows = BUILDS.map(() => ({ 1: [], 5: [], 10: [] }));
    for (let run = 0; run < RUNS; run++) {
      for (const [which, executable] of BUILDS.entries()) {
        const env = freshCopy();
        const started = await launch(env, 0, executable);
        try {
          await sleep(3000);
          const load = loadAverage().split(' ')[0];
          const line = [];
          const split = [];
          for (const count of [1, 5, 10]) {
            await splitTo(env, started.pid, count);
            const value = pss(started.pid);
            const own = privateMemory(started.pid);
            rows[which][count].push(value);
            privateRows[which][count].push(own);
            line.push(`${count} pane${count > 1 ? 's' : ''} ${mib(value)} (private ${mib(own)})`);
            // Which process each further pane's memory lands in.
            split.push(`    ${count} pane${count > 1 ? 's' : ''}: ${pssByName(started.pid)}`);
          }
          console.log(`  run ${run + 1}${label(which)}: ${line.join(', ')}; load ${load}`);
          console.log(split.join('\n'));
        } finally {
          await stop(started.pid);
          await sleep(1000);
        }
      }
    }
    let one = NaN;
    for (const which of BUILDS.keys()) {
      const [first, five, ten] = [1, 5, 10].map((n) => median(rows[which][n]));
      if (which === 0) one = first;
      console.log(
        `panes${label(which)}, median of ${RUNS}: 1 pane ${mib(first)} MiB, 5 panes ${mib(five)} MiB, 10 panes ${mib(ten)} MiB; ` +
          `each further pane ${((ten - first) / 9 / 1024).toFixed(1)} MiB; load ${loadAverage()}`,
      );
      // Pages shared with other processes count in PSS by the number of sharers, so the PSS moves
      // with whatever else runs on the machine; the private pages do not.
      const [ownOne, ownFive, ownTen] = [1, 5, 10].map((n) => median(privateRows[which][n]));
      console.log(
        `private memory${label(which)}, median of ${RUNS}: 1 pane ${mib(ownOne)} MiB, 5 panes ${mib(ownFive)} MiB, 10 panes ${mib(ownTen)} MiB; ` +
          `each further pane ${((ownTen - ownOne) / 9 / 1024).toFixed(1)} MiB`,
      );
    }
    if (existsSync(MINIBROWSER)) {
      const floors = [];
      for (let run = 0; run < RUNS; run++) {
        const floor = await startFloor();
        await sleep(2000);
        floors.push(pss(floor.pid));
        await floor.stop();
      }
      const floor = median(floors);
      console.log(
        `the webview's floor (MiniBrowser, one field): ${mib(floor)} MiB; pendra with 1 pane adds ${mib(one - floor)} MiB; load ${loadAverage()}`,
      );
    }
  }

  if (ONLY.has('kinds')) {
    // One pane, left idle for a while after its prompt, beside the floor started the same way.
    const SETTLE_MS = 10000;
    const tables = BUILDS.map(() => []);
    const floorTables = [];
    for (let run = 0; run < RUNS; run++) {
      for (const [which, executable] of BUILDS.entries()) {
        const env = freshCopy();
        const started = await launch(env, 0, executable);
        try {
          await sleep(SETTLE_MS);
          tables[which].push(kindTable(started.pid));
          console.log(`  run ${run + 1}${label(which)}: ${totalsLine(tables[which].at(-1))}; load ${loadAverage().split(' ')[0]}`);
        } finally {
          await stop(started.pid);
          await sleep(1000);
        }
      }
      if (existsSync(MINIBROWSER)) {
        const floor = await startFloor();
        await sleep(SETTLE_MS);
        floorTables.push(kindTable(floor.pid));
        console.log(`  run ${run + 1} floor: ${totalsLine(floorTables.at(-1))}; load ${loadAverage().split(' ')[0]}`);
        await floor.stop();
      }
    }
    console.log(`one pane idle ${SETTLE_MS / 1000} s after its prompt, by process and kind, median of ${RUNS} (MiB, PSS/private dirty):`);
    for (const which of BUILDS.keys()) printKinds(`pendra${label(which)}`, tables[which]);
    if (floorTables.length) printKinds('floor (MiniBrowser, one field)', floorTables);
    console.log(`load average: ${loadAverage()}`);
  }

  if (ONLY.has('session')) {
    const env = freshCopy();
    const started = await launch(env, 0);
    try {
      await sleep(3000);
      console.log(`session of ${MINUTES} minute(s): PSS every minute`);
      console.log(
        `  minute 0: ${mib(pss(started.pid))} MiB (private ${mib(privateMemory(started.pid))}: ${privateByRole(started.pid)}; ${shells(started.pid)} shells); load ${loadAverage().split(' ')[0]}`,
      );
      const began = Date.now();
      for (let minute = 1; minute <= MINUTES; minute++) {
        // A minute of a user's work: a split, output in it, the settings window opened and
        // closed, and the new pane ended again.
        const before = shells(started.pid);
        keys(env, 'ctrl+shift+d');
        await waitFor(() => shells(started.pid) > before, 'the new pane', 60000);
        await sleep(1500);
        type(env, 'seq 1 200000; ls -laR /usr/share/doc | tail -n 2000');
        await sleep(8000);
        keys(env, 'ctrl+comma');
        await sleep(5000);
        // Closed as a window manager's close button closes it; the keyboard goes back to the
        // main window with the pointer.
        // At a high load a window still loading can miss the request, and a closing one takes
        // seconds to hide: asked again until it is no longer shown, as a user clicks again,
        // since keys typed meanwhile were lost to it.
        let asked = 0;
        await waitFor(
          () => {
            const open = settingsWindows(env);
            if (open.length > 0 && Date.now() - asked > 5000) {
              for (const id of open) execFileSync(closeWindowTool(), [id], { env });
              asked = Date.now();
            }
            return open.length === 0;
          },
          'the settings window to close',
          120000,
        );
        // Without a window manager the keyboard does not come back to the main window by
        // itself; a click in its terminal gives it back.
        execFileSync('xdotool', ['mousemove', '400', '300', 'click', '1'], { env });
        await sleep(2000);
        type(env, 'exit');
        await waitFor(() => shells(started.pid) <= before, 'the pane to end').catch(() => {});
        const wait = began + minute * 60000 - Date.now();
        if (wait > 0) await sleep(wait);
        console.log(
          `  minute ${minute}: ${mib(pss(started.pid))} MiB (private ${mib(privateMemory(started.pid))}: ${privateByRole(started.pid)}; ${shells(started.pid)} shells); load ${loadAverage().split(' ')[0]}`,
        );
      }
    } finally {
      await stop(started.pid);
    }
  }
} finally {
  for (const folder of [home, ...copies]) rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
console.log(`load average at the end: ${loadAverage()}`);
