// The development preview in the real application: a small X client started by typing its
// command into a terminal pane is listed as launched by pendra, captured (the page decodes the
// JPEG as an image would show it) and driven with a click and typed text, all through the
// bridge as the page calls it. The client is the one the native preview tests use; it logs the
// events it receives and takes the input focus when told to on its standard input. It all runs
// once on a display without a window manager and once with openbox managing it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ensureDisplay, startPendra } from './harness.mjs';

const ENTER = '\uE007';
const client = new URL('../build/app/preview/preview_test_window', import.meta.url).pathname;
const TITLE = 'pendra-preview-e2e';

// A window manager is started only on a display these tests started themselves.
const ownDisplay = !process.env.DISPLAY || Boolean(process.env.PENDRA_E2E_OWN_DISPLAY);

let app;
let folder;
let controlFd = -1;
let windowId;

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
const logLines = () => (existsSync(join(folder, 'log')) ? readFileSync(join(folder, 'log'), 'utf8').split('\n').filter(Boolean) : []);

/** Waits for a log line after the first `from` lines that `match` accepts; gives its index. */
function logLine(match, what, from = 0) {
  return app.waitFor(() => {
    const at = logLines().findIndex((line, index) => index >= from && match(line));
    return at >= 0 ? at + 1 : null;
  }, what, 30000).then((oneBased) => oneBased - 1);
}

/** Keys the client logged (modifiers left out) from line `from` on, as keysyms in hex. */
const keysFrom = (from) =>
  logLines()
    .slice(from)
    .filter((line) => line.startsWith('key ') && !line.startsWith('key ffe'))
    .map((line) => line.split(' ')[1]);

/** The page's key message for one typed character: the key code of the viewer's table, the text. */
function keyMessages(character) {
  const letters = 'asdfhgzxcv'; // key codes 0..9 of the viewer's table
  const code = letters.indexOf(character.toLowerCase());
  const base = { windowId, keyCode: code >= 0 ? code : 0, key: character, modifiers: character === character.toUpperCase() && code >= 0 ? 1 : 0 };
  return [
    { ...base, action: 'down', text: character },
    { ...base, action: 'up' },
  ];
}

/** Sends key messages as the page does: every call made at once, none waiting for the last. */
function sendKeys(messages) {
  return app.executeAsync(
    `const [messages, done] = arguments;
     Promise.allSettled(messages.map((input) => window.__PENDRA__.invoke('dev_preview_inject_key', { input })))
       .then((outcomes) => done(outcomes.map((o) => (o.status === 'fulfilled' ? null : String(o.reason)))));`,
    [messages],
  );
}

for (const windowManager of [false, true]) {
  const name = windowManager ? 'with openbox' : 'without a window manager';
  const skip = windowManager && (!ownDisplay || !existsSync('/usr/bin/openbox')) ? 'needs openbox and a display of its own' : false;
  describe(name, { skip }, () => {
    let manager = null;

    before(async () => {
      assert.ok(existsSync(client), `no test client at ${client}: build first`);
      if (windowManager) {
        const display = await ensureDisplay();
        manager = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
        const managed = () => execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: display } }).toString();
        const end = Date.now() + 60000;
        while (!managed().includes('window id')) {
          assert.ok(Date.now() < end && manager.exitCode === null, 'openbox did not take the display');
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
      folder = mkdtempSync(join(tmpdir(), 'pendra-preview-e2e-'));
      execFileSync('mkfifo', [join(folder, 'control')]);
      // Read and write, so opening never waits for the client; the client reads what is written.
      controlFd = openSync(join(folder, 'control'), 'r+');
      app = await startPendra();
      await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
      const layout = await shell('layout()');
      const workspace = layout.workspaces.find((w) => w.id === layout.activeWorkspaceId);
      const paneId = workspace.tabs.find((t) => t.id === workspace.activeTabId).activePaneId;
      await app.waitFor(() => shell('isAtPrompt(arguments[0])', paneId), 'the first prompt', 30000);
      await app.execute('document.querySelector(`[data-pane-box="${arguments[0]}"] textarea`)?.focus();', [paneId]);
      await type(`${client} ${TITLE} <${folder}/control >${folder}/log 2>&1${ENTER}`);
      const at = await logLine((line) => line.startsWith('ready '), 'the test client to show its windows');
      const ready = logLines()[at];
      windowId = Number(ready.split(' ')[1]);
    });

    after(async () => {
      if (controlFd >= 0) closeSync(controlFd); // the client ends at the end of its input
      controlFd = -1;
      await app?.close();
      if (folder) rmSync(folder, { recursive: true, force: true });
      manager?.kill();
    });

    test('the preview can capture and send input on this display', async () => {
      const capabilities = await app.invoke('dev_preview_capabilities');
      assert.ok(capabilities.ok, JSON.stringify(capabilities));
      assert.equal(capabilities.value.platform, 'linux');
      assert.equal(capabilities.value.nativeWindowCapture, true, capabilities.value.detail);
    });

    test('the window of a program started in a terminal pane is listed as launched by pendra', async () => {
      const listed = await app.waitFor(async () => {
        const answer = await app.invoke('dev_preview_list_windows');
        assert.ok(answer.ok, JSON.stringify(answer));
        return answer.value.some((w) => w.id === windowId) ? answer.value : null;
      }, 'the test window in the list');
      const ours = listed.find((w) => w.id === windowId);
      assert.deepEqual(
        { title: ours.title, width: ours.width, height: ours.height, launchedByPendra: ours.launchedByPendra },
        { title: TITLE, width: 320, height: 240, launchedByPendra: true },
      );
      assert.ok(ours.ownerPid > 0 && ours.owner.length > 0, JSON.stringify(ours));
      // The client's second window is 100x80, under the smallest size the list offers.
      const small = Number(logLines().find((line) => line.startsWith('ready ')).split(' ')[2]);
      assert.ok(!listed.some((w) => w.id === small), JSON.stringify(listed));
      // pendra's own window was not started from a pane.
      assert.ok(listed.filter((w) => w.id !== windowId).every((w) => !w.launchedByPendra), JSON.stringify(listed));
    });

    test('a capture decodes in the page to the frame size and the window colours', async () => {
      for (const quality of [35, 88]) {
        for (const [box, size] of [
          [{}, [320, 240]],
          [{ maxWidth: 320, maxHeight: 240 }, [320, 240]],
        ]) {
          const decoded = await app.executeAsync(
            `const [windowId, box, quality, done] = arguments;
             window.__PENDRA__.invoke('dev_preview_capture_window', { windowId, quality, ...box })
               .then(async (frame) => {
                 const image = new Image();
                 image.src = 'data:' + frame.mime + ';base64,' + frame.data;
                 await image.decode();
                 const canvas = document.createElement('canvas');
                 canvas.width = image.naturalWidth;
                 canvas.height = image.naturalHeight;
                 const context = canvas.getContext('2d');
                 context.drawImage(image, 0, 0);
                 const at = (fx, fy) => Array.from(context.getImageData(Math.floor(fx * canvas.width), Math.floor(fy * canvas.height), 1, 1).data.slice(0, 3));
                 done({ frame: [frame.width, frame.height], image: [image.naturalWidth, image.naturalHeight],
                        colours: [at(0.25, 0.25), at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)] });
               }, (error) => done({ error: String(error) }));`,
            [windowId, box, quality],
          );
          const trace = `quality ${quality}, box ${JSON.stringify(box)}: ${JSON.stringify(decoded)}`;
          assert.equal(decoded.error, undefined, trace);
          assert.deepEqual(decoded.frame, size, trace);
          assert.deepEqual(decoded.image, size, trace);
          // The quarters: red, green / blue, white.
          const expected = [
            [255, 0, 0],
            [0, 255, 0],
            [0, 0, 255],
            [255, 255, 255],
          ];
          decoded.colours.forEach((colour, quarter) =>
            colour.forEach((value, channel) => assert.ok(Math.abs(value - expected[quarter][channel]) <= 16, `quarter ${quarter}: ${trace}`)),
          );
        }
      }
    });

    test('input is refused while the window does not have the focus, then a click and typed text reach it', async () => {
      // The focus on the client's small window: a window manager may have given it the large one.
      writeSync(controlFd, 'focus-small\n');
      await logLine((line) => line === 'focused', 'the small window to take the focus');
      const refused = await sendKeys(keyMessages('a'));
      assert.equal(refused[0], 'The selected window does not have the keyboard focus; nothing was sent.');

      const before = logLines().length;
      writeSync(controlFd, 'focus\n');
      await logLine((line) => line === 'focused', 'the client to take the focus', before);

      const click = await app.executeAsync(
        `const [windowId, done] = arguments;
         const send = (action) => window.__PENDRA__.invoke('dev_preview_inject_pointer', { input: { windowId, action, x: 0.75, y: 0.25, button: 0 } });
         Promise.all([send('move'), send('down'), send('up')]).then(() => done(null), (error) => done(String(error)));`,
        [windowId],
      );
      assert.equal(click, null);
      const pressed = await logLine((line) => line.startsWith('press '), 'the click', before);
      assert.deepEqual(logLines().slice(pressed, pressed + 2), ['press 240 60 1', 'release 240 60 1']);

      const text = 'aZé✓';
      const typed = logLines().length;
      const outcomes = await sendKeys([...text].flatMap(keyMessages));
      assert.ok(outcomes.every((o) => o === null), JSON.stringify(outcomes));
      await app.waitFor(() => keysFrom(typed).length >= text.length, 'the typed keys');
      assert.deepEqual(keysFrom(typed), ['61', '5a', 'e9', '1002713']);
    });

    test('many quick key messages reach the window in the order the page sent them', async () => {
      // Each call runs on a worker of its own; a down overtaking the up before it, or one letter
      // overtaking another, would show up here as letters out of order.
      const text = 'zxcvasdfhg'.repeat(8);
      const from = logLines().length;
      const outcomes = await sendKeys([...text].flatMap(keyMessages));
      assert.ok(outcomes.every((o) => o === null), JSON.stringify(outcomes));
      await app.waitFor(() => keysFrom(from).length >= text.length, 'every typed key');
      assert.equal(keysFrom(from).map((sym) => String.fromCharCode(parseInt(sym, 16))).join(''), text);
    });
  });
}
