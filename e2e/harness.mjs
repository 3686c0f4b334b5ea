// Drives the real pendra executable under Xvfb through WebKitWebDriver. Every session gets a
// fresh HOME and webview data folder; the application inherits the driver's environment, so
// each session runs its own driver.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const binary = resolve(process.env.PENDRA_BIN ?? new URL('../build/pendra', import.meta.url).pathname);
// The same executable with the interface's test pages built in (#render-test, #secrets-test,
// #git-test, #editor-test, #ai-test); the shipped one has none of them.
export const testPagesBinary = resolve(
  process.env.PENDRA_TEST_PAGES_BIN ?? new URL('../build/pendra-test-pages', import.meta.url).pathname,
);
const TEST_PAGE = /#(render|secrets|git|editor|agents|ai)-test\b/;

// Runs a command on a private session bus with gnome-keyring unlocked (startPendra's `keyring`).
const withPrivateKeyring = new URL('../app/secrets/with_private_keyring.sh', import.meta.url).pathname;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
    server.on('error', fail);
  });
}

let display = null;
let xvfb = null;
const XVFB_START_LIMIT_MS = 180000;
const DRIVER_START_LIMIT_MS = 180000;

// Uses the caller's display when there is one, else starts Xvfb on a free number. Xvfb picks
// the number itself (-displayfd), so test files started side by side never share a display
// that one of them then takes down. It listens on its socket file only: a server of the file
// before, still ending, can hold the abstract socket of the same number for a moment, and
// clients try that one first.
export async function ensureDisplay() {
  if (display) return display;
  if (process.env.DISPLAY && !process.env.PENDRA_E2E_OWN_DISPLAY) {
    display = process.env.DISPLAY;
    return display;
  }
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-nolisten', 'local'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  xvfb.unref(); // the test process ends when its tests do
  // Xvfb writes its number once it takes connections, or exits when it cannot start; on a
  // busy machine that can take long, so the limit is only there to end a hung start.
  const number = await new Promise((done) => {
    let text = '';
    const timer = setTimeout(() => done(null), XVFB_START_LIMIT_MS);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        done(text.trim());
      }
    });
    xvfb.on('exit', () => done(null));
  });
  xvfb.stdio[3].destroy();
  if (!number || !existsSync(`/tmp/.X11-unix/X${number}`)) {
    xvfb.kill();
    xvfb = null;
    throw new Error('no display: Xvfb did not start');
  }
  display = `:${number}`;
  process.on('exit', () => xvfb?.kill());
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));
  return display;
}

export function stopDisplay() {
  xvfb?.kill();
  xvfb = null;
  display = null;
}

async function request(base, method, path, body, timeoutMs = 60000) {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await response.json();
  if (response.status >= 400) throw new Error(`${method} ${path} -> ${response.status} ${JSON.stringify(json)}`);
  return json.value;
}

function killProcessesMentioning(text) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(text)) process.kill(Number(entry), 'SIGKILL');
    } catch {
      // Gone already, or not ours to read.
    }
  }
}

export class Session {
  constructor(base, id, driver, home, page) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.home = home;
    this.page = page;
  }

  // Ends the application and starts it again with the same HOME (and the same bus and
  // keyring), then loads the page again.
  async restart() {
    await this.call('DELETE', '', undefined, 10000);
    this.id = await createSession(this.base, this.home, this.args, this.executable);
    if (this.page) await this.load(this.page);
  }

  async load(page) {
    await this.navigate(page);
    await this.waitFor(() => this.execute('return Boolean(window.__PENDRA__)'), 'the bridge');
    // A fresh profile opens the welcome guide over the workspace, in the way of every key and
    // click; tests that are not about it start as if it had been closed once before.
    if (this.skipWelcomeGuide && !new URL(page).hash) {
      const reloaded = await this.execute(`
        if (localStorage.getItem('pendra-onboarding-complete-v1')) return false;
        localStorage.setItem('pendra-onboarding-complete-v1', 'true');
        location.reload();
        return true;`);
      if (reloaded) {
        await sleep(200);
        await this.waitFor(() => this.execute('return Boolean(window.__PENDRA__) && document.readyState === "complete"'), 'the bridge after the reload');
      }
    }
  }

  call(method, path, body, timeoutMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  navigate(url) {
    return this.call('POST', '/url', { url });
  }

  // Runs script in the page; `done` (the last argument) finishes it with a value.
  executeAsync(script, args = [], timeoutMs = 120000) {
    return this.call('POST', '/execute/async', { script, args }, timeoutMs);
  }

  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  // Calls a native command from the page and returns {ok, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__PENDRA__.invoke(cmd, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      [cmd, args],
    );
  }

  async find(css) {
    const element = await this.call('POST', '/element', { using: 'css selector', value: css });
    return element[ELEMENT];
  }

  async text(css) {
    return this.call('GET', `/element/${await this.find(css)}/text`);
  }

  async waitFor(predicate, what, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      last = await predicate();
      if (last) return last;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  }

  async screenshot() {
    await this.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));');
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  // `keepHome` leaves the home folder (and the webview's stored data in it) for a later session.
  async close({ keepHome = false } = {}) {
    try {
      await this.call('DELETE', '', undefined, 10000);
    } catch {
      // The driver may already have gone with the application.
    }
    this.driver.kill();
    // A driver on a private bus leads its own process group (the bus daemon included).
    if (this.driver.spawnargs[0] === withPrivateKeyring) {
      try {
        process.kill(-this.driver.pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
    }
    // Whatever the session started and left behind (the application, its helpers, a bus daemon)
    // names the session's home folder on its command line.
    killProcessesMentioning(this.home);
    if (keepHome) return;
    // Processes that were just killed may still be writing their last files there.
    try {
      rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (error) {
      console.error(`could not remove ${this.home}: ${error.message}`);
    }
  }
}

// Writes files into a session's home folder; `files` maps paths relative to it to their text.
export function writeHomeFiles(home, files) {
  for (const [path, text] of Object.entries(files)) {
    const target = join(home, path);
    mkdirSync(dirname(target), { recursive: true });
    writeFileSync(target, text);
  }
}

async function createSession(base, home, args = [], executable = binary) {
  const created = await request(
    base,
    'POST',
    '/session',
    {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': {
            binary: executable,
            args: ['--automation', '--data-dir', join(home, 'webview'), ...args],
          },
        },
      },
    },
    60000,
  );
  return created.sessionId;
}

// Starts a driver, launches pendra in automation mode with a fresh HOME (or the `home` a
// previous session kept; holding `files`, see writeHomeFiles, before the application starts),
// and loads the page.
// keyring: the driver, and so the application, run on a private session bus where
// gnome-keyring serves an unlocked login keyring kept under that HOME.
// welcomeGuide: leave the first start's welcome guide as a new user finds it (otherwise the
// main page is loaded as if the guide had been closed before).
// testPages: start the executable with the test pages built in; a `page` that names one does
// so by itself, a test that loads one later asks for it.
// executable: start this executable instead (a copy of the build somewhere else, say).
export async function startPendra({
  env = {},
  page = 'pendra://app/index.html',
  files = {},
  keyring = false,
  home: reuse,
  welcomeGuide = false,
  args = [],
  testPages = TEST_PAGE.test(page ?? ''),
  executable = testPages ? testPagesBinary : binary,
} = {}) {
  if (!existsSync(executable)) throw new Error(`no executable at ${executable}: build first`);
  const shown = await ensureDisplay();
  const home = reuse ?? mkdtempSync(join(tmpdir(), 'pendra-e2e-'));
  writeHomeFiles(home, files);
  const port = await freePort();
  // NO_AT_BRIDGE: no accessibility bus daemon per run (it would outlive the session).
  const driverEnv = { ...process.env, DISPLAY: shown, HOME: home, NO_AT_BRIDGE: '1', ...env };
  for (const name of ['XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'PENDRA_DATA_DIR']) {
    if (!(name in env)) delete driverEnv[name];
  }
  // Every window checks for updates when it starts; in tests that check goes to a loopback port
  // nothing listens on instead of the built-in feed, unless the test names a feed itself.
  if (!('PENDRA_UPDATER_ENDPOINT' in env) && !('PENDRA_UPDATER_ENDPOINTS' in env)) {
    delete driverEnv.PENDRA_UPDATER_ENDPOINTS;
    driverEnv.PENDRA_UPDATER_ENDPOINT = 'https://127.0.0.1:1/latest.json';
  }
  const driver = keyring
    ? spawn(withPrivateKeyring, ['--home', home, 'WebKitWebDriver', `--port=${port}`], {
        env: driverEnv,
        stdio: 'ignore',
        detached: true,
      })
    : spawn('WebKitWebDriver', [`--port=${port}`], { env: driverEnv, stdio: 'ignore' });
  driver.unref();
  const base = `http://127.0.0.1:${port}`;
  // The driver answers once it listens; on a busy machine that can take long, so the limit
  // only ends a driver that hangs, and a driver that exited ends the wait at once.
  const giveUp = Date.now() + DRIVER_START_LIMIT_MS;
  for (;;) {
    try {
      await request(base, 'GET', '/status', undefined, 5000);
      break;
    } catch (error) {
      if (Date.now() > giveUp || driver.exitCode !== null || driver.signalCode !== null) {
        driver.kill();
        throw error;
      }
      await sleep(50);
    }
  }
  // args: more command-line arguments for the application.
  const session = new Session(base, await createSession(base, home, args, executable), driver, home, page);
  session.args = args;
  session.executable = executable;
  session.skipWelcomeGuide = !welcomeGuide;
  if (page) await session.load(page);
  return session;
}

// pendra started as a user starts it: no WebDriver, no --automation. For what needs no page
// script: start-up, the window, the exit paths and what they leave behind.
export class Process {
  constructor(child, home, env) {
    this.child = child;
    this.home = home;
    this.env = env;
    this.stderr = '';
    child.stderr.on('data', (chunk) => (this.stderr += chunk));
    this.exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));
  }

  get pid() {
    return this.child.pid;
  }

  // How the process ended; fails after timeoutMs.
  exit(timeoutMs = 20000) {
    return Promise.race([
      this.exited,
      sleep(timeoutMs).then(() => {
        throw new Error(`pendra did not exit within ${timeoutMs} ms\n${this.stderr}`);
      }),
    ]);
  }

  // The private folder that holds the sessions' integration folders (TMPDIR is the home).
  get sessionBase() {
    return join(this.home, `pendra-${process.getuid()}`);
  }

  integrationFolders() {
    try {
      return readdirSync(this.sessionBase).filter((name) =>
        /^pendra-(zsh|bash|fish)-[0-9a-f-]{36}$/.test(name),
      );
    } catch {
      return [];
    }
  }

  // Top-level X windows of this display whose name is `title` and that this application
  // shows, as window ids. The display is shared by the file's tests: a window of the previous
  // test's application can still be listed for a moment while it goes.
  windows(title) {
    const tree = execFileSync('xwininfo', ['-root', '-children'], {
      env: this.env,
      encoding: 'utf8',
    });
    // GTK's hidden 10x10 leader window carries the name as well: only shown sizes count.
    return [...tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)".*?\s(\d+)x(\d+)[+-]/gm)]
      .filter((m) => m[2] === title && Number(m[3]) > 10 && Number(m[4]) > 10)
      .map((m) => m[1])
      .filter((id) => this.windowPid(id) === this.pid);
  }

  // The process that says it shows the window (_NET_WM_PID), or null when the window is gone.
  windowPid(id) {
    try {
      const text = execFileSync('xprop', ['-id', id, '_NET_WM_PID'], {
        env: this.env,
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      const found = /=\s*(\d+)/.exec(text);
      return found ? Number(found[1]) : null;
    } catch {
      return null;
    }
  }

  // Asks a window to close as a window manager's close button does.
  closeWindow(id) {
    execFileSync(closeWindowTool(), [id], { env: this.env });
  }

  async waitFor(predicate, what, timeoutMs = 60000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const value = await predicate();
      if (value) return value;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
    await this.exited;
    killProcessesMentioning(this.home);
    rmSync(this.home, {
      recursive: true,
      force: true,
      maxRetries: 10,
      retryDelay: 100,
    });
  }
}

let closeTool = null;
export function closeWindowTool() {
  if (closeTool) return closeTool;
  const source = new URL('./tools/close_window.c', import.meta.url).pathname;
  const out = join(mkdtempSync(join(tmpdir(), 'pendra-e2e-tool-')), 'close_window');
  execFileSync('cc', ['-O2', '-o', out, source, '-lX11']);
  process.on('exit', () => rmSync(dirname(out), { recursive: true, force: true }));
  closeTool = out;
  return out;
}

// Starts the executable directly with a fresh HOME (or the given one) and TMPDIR = HOME.
export async function launchPendra({ env = {}, home = null } = {}) {
  if (!existsSync(binary)) throw new Error(`no executable at ${binary}: build first`);
  const shown = await ensureDisplay();
  const folder = home ?? mkdtempSync(join(tmpdir(), 'pendra-e2e-'));
  const childEnv = {
    ...process.env,
    DISPLAY: shown,
    HOME: folder,
    TMPDIR: folder,
    NO_AT_BRIDGE: '1',
    ...env,
  };
  for (const name of [
    'XDG_DATA_HOME',
    'XDG_STATE_HOME',
    'XDG_CONFIG_HOME',
    'XDG_CACHE_HOME',
    'XDG_RUNTIME_DIR',
    'PENDRA_DATA_DIR',
  ]) {
    if (!(name in env)) delete childEnv[name];
  }
  const child = spawn(binary, ['--data-dir', join(folder, 'webview')], {
    env: childEnv,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  return new Process(child, folder, childEnv);
}

// The processes whose parent is `pid`, as {pid, name}.
export function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      if (parent === pid) found.push({ pid: Number(entry), name });
    } catch {
      // Gone already.
    }
  }
  return found;
}

// Every process below `pid`, as {pid, name}.
export function descendantsOf(pid) {
  const all = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of childrenOf(queue.shift())) {
      all.push(child);
      queue.push(child.pid);
    }
  }
  return all;
}

// Streams `total` bytes of a known pattern from a program through a terminal session's channel
// into the page, with no terminal pane in the way: the session's terminal is switched to raw
// mode so the bytes arrive unchanged. Answers {received, bad (first misplaced byte or -1),
// messages, seconds}. With `pauseEvery` the page pauses the channel at every that many messages
// and resumes it in a later task (what a pane does when its queue is long). `producer` (a shell
// command that writes `total` bytes) and `pattern` (the byte values it repeats) replace the
// default, `yes` of PATTERN_LINE. With `returnsData` the channel gives its byte messages back
// (done()) only after a later task, and each message's bytes are checked then, not when they
// arrived: bytes a message holds must stay as they came until it is given back. `reused` counts
// messages whose memory had carried an earlier piece (the bridge lent it again).
export const PATTERN_LINE = 'abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';
export function streamThroughTerminal(
  session,
  total,
  timeoutMs = 600000,
  { pauseEvery = 0, producer = null, pattern = null, returnsData = false } = {},
) {
  return session.executeAsync(
    `const [total, line, pauseEvery, producer, patternBytes, returnsData, done] = arguments;
     const bridge = window.__PENDRA__;
     const pattern = patternBytes ? new Uint8Array(patternBytes) : new TextEncoder().encode(line + '\\n');
     // START and END come from printf escapes, so the echoed command line never matches them.
     const start = new TextEncoder().encode('START');
     let state = 'before', tail = new Uint8Array(0), received = 0, bad = -1, messages = 0, began = 0;
     const check = (message) => {
       if (!message.data) return;
       messages++;
       if (pauseEvery > 0 && messages % pauseEvery === 0) {
         channel.pause();
         setTimeout(() => channel.resume(), 0);
       }
       let bytes = message.data;
       if (state === 'before') {
         const joined = new Uint8Array(tail.length + bytes.length);
         joined.set(tail);
         joined.set(bytes, tail.length);
         let at = -1;
         for (let i = 0; at < 0 && i + start.length <= joined.length; i++) {
           if (start.every((b, k) => joined[i + k] === b)) at = i;
         }
         if (at < 0) {
           tail = joined.slice(-start.length);
           return;
         }
         state = 'streaming';
         began = performance.now();
         bytes = joined.subarray(at + start.length);
       }
       if (state !== 'streaming') return;
       const take = Math.min(bytes.length, total - received);
       for (let i = 0; i < take; i++) {
         if (bad < 0 && bytes[i] !== pattern[(received + i) % pattern.length]) bad = received + i;
       }
       received += take;
       if (received === total) {
         state = 'done';
         const seconds = (performance.now() - began) / 1000;
         bridge.invoke('close_pty', { sessionId: id }).finally(() => done({ received, bad, messages, seconds, reused }));
       }
     };
     const lastOffset = new WeakMap();
     let reused = 0;
     const channel = new bridge.Channel((message) => {
       if (message.data) {
         const seen = lastOffset.get(message.data.buffer);
         if (seen !== undefined && message.data.byteOffset <= seen) reused++;
         lastOffset.set(message.data.buffer, message.data.byteOffset);
       }
       if (!returnsData) return check(message);
       setTimeout(() => {
         check(message);
         message.done?.();
       }, 0);
     });
     channel.returnsData = returnsData;
     let id = null;
     bridge.invoke('create_pty', { rows: 24, cols: 80, pixelWidth: 0, pixelHeight: 0, cwd: null, commandDurationThreshold: null, channel })
       .then((sessionId) => {
         id = sessionId;
         const writer = producer ?? "yes " + line + " | head -c " + total;
         const command = "stty raw -echo; printf '\\\\123TART'; " + writer + "; sleep 30\\r";
         return bridge.invoke('write_pty', { sessionId, data: Array.from(new TextEncoder().encode(command)) });
       })
       .catch((e) => done({ error: String(e) }));`,
    [total, PATTERN_LINE, pauseEvery, producer, pattern, returnsData],
    timeoutMs,
  );
}
