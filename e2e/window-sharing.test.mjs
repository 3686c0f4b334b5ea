// Window sharing and image uploads in the real application, through the relay and viewer
// stand-ins: the preview's X test client, started from a terminal pane, is shared from the
// Remote Access panel of the settings window; the viewer decodes its JPEG frames, clicks and
// types into it (the client logs what it receives), and uploads an image that lands as a
// private file whose path is typed into the active pane without being run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { startRelayStandIn } from './remote/relayStandIn.mjs';
import { ViewerStandIn } from './remote/viewerStandIn.mjs';

const ENTER = '\uE007';
const client = new URL('../build/app/preview/preview_test_window', import.meta.url).pathname;
const TITLE = 'pendra-shared-window';

let app;
let relay;
let viewer;
let folder;
let controlFd = -1;
let mainHandle;
let settingsHandle;
let windowId;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const logLines = () => (existsSync(join(folder, 'log')) ? readFileSync(join(folder, 'log'), 'utf8').split('\n').filter(Boolean) : []);
const onMain = () => app.call('POST', '/window', { handle: mainHandle });
const onSettings = () => app.call('POST', '/window', { handle: settingsHandle });
const post = (channel, message) =>
  app.execute('const c = new BroadcastChannel(arguments[0]); c.postMessage(arguments[1]); c.close(); return true;', [channel, message]);
const screenLines = () => app.execute('return window.__pendraTest.screenLines();');

function logLine(match, what, from = 0) {
  return app.waitFor(() => {
    const at = logLines().findIndex((line, index) => index >= from && match(line));
    return at >= 0 ? at + 1 : null;
  }, what, 30000).then((oneBased) => oneBased - 1);
}

before(async () => {
  assert.ok(existsSync(client), `no test client at ${client}: build first`);
  relay = await startRelayStandIn();
  app = await startPendra({ testPages: true });
  await app.execute('localStorage.setItem("pendra-test-service-origin", arguments[0]);', [relay.origin]);
  await app.waitFor(() => app.execute('return Boolean(window.__pendraTest) && window.__pendraTest.isAtPrompt()'), 'the shell prompt', 60000);
  mainHandle = await app.call('GET', '/window');

  // The X client, started from the pane as a user would start a program.
  folder = mkdtempSync(join(tmpdir(), 'pendra-sharing-e2e-'));
  execFileSync('mkfifo', [join(folder, 'control')]);
  controlFd = openSync(join(folder, 'control'), 'r+');
  await app.execute('document.querySelector("[data-pane-box] textarea")?.focus();');
  await type(`${client} ${TITLE} <${folder}/control >${folder}/log 2>&1 &${ENTER}`);
  const ready = await logLine((line) => line.startsWith('ready '), 'the test client to show its windows');
  windowId = Number(logLines()[ready].split(' ')[1]);

  // A session with a viewer the user let in.
  await post('pendra-remote-control', { type: 'start', stayAwake: false });
  const session = await app.waitFor(() => relay.only()?.expiryHours != null && relay.only(), 'the host on the relay', 60000);
  viewer = await ViewerStandIn.join(relay.origin, session.id);
  await viewer.waitFor(() => viewer.code, 'the key exchange');
  const shown = await app.waitFor(
    () => app.execute('const e = document.querySelector("[data-testid=remote-viewer-code]"); return e ? e.textContent : null;'),
    'the code in the window',
    30000,
  );
  assert.equal(shown, viewer.code);
  await app.execute('document.querySelector("[data-testid=remote-viewer-allow]").click(); return true;');
  await viewer.waitFor(() => viewer.lastControl('tabs'), 'the tab list');
});

after(async () => {
  viewer?.close();
  if (controlFd >= 0) closeSync(controlFd); // the client ends at the end of its input
  await app?.close();
  await relay?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

test('a window shared from the panel reaches the viewer as JPEG frames about twice a second, and takes its click and keys; auto-share takes a window opened later', async () => {
  const made = await app.invoke('plugin:webview|create_webview_window', {
    options: { label: 'settings-sharing', url: 'index.html#settings', title: 'Settings', width: 720, height: 900 },
  });
  assert.equal(made.ok, true, JSON.stringify(made));
  settingsHandle = await app.waitFor(async () => (await app.call('GET', '/window/handles')).find((h) => h !== mainHandle), 'the settings window');
  await onSettings();
  // The Remote Access panel lives on the Account tab.
  await app.waitFor(
    () => app.execute(`const t = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Account'); if (t) t.click(); return Boolean(t);`),
    'the Account tab',
    30000,
  );
  await app.waitFor(
    () => app.execute(`return [...document.querySelectorAll('[data-testid=dev-window]')].some((b) => b.textContent.includes(arguments[0]));`, [TITLE]),
    'the test window in the panel',
    30000,
  );
  const listed = await app.execute(
    `const b = [...document.querySelectorAll('[data-testid=dev-window]')].find((b) => b.textContent.includes(arguments[0]));
     b.scrollIntoView(); b.click(); return b.textContent;`,
    [TITLE],
  );
  assert.match(listed, /320×240 · Pendra dev process/);

  const start = await viewer.waitFor(() => viewer.controls.find((m) => m.type === 'preview-start'), 'the preview start');
  assert.deepEqual({ ...start.preview, id: typeof start.preview.id }, {
    id: 'string', kind: 'native-window', title: TITLE, owner: start.preview.owner, width: 320, height: 240, interactive: true,
  });
  const framesOf = () =>
    viewer.controls.map((m, i) => ({ m, at: viewer.controlTimes[i] })).filter(({ m }) => m.type === 'preview-frame' && m.previewId === start.preview.id);
  await viewer.waitFor(() => framesOf().length >= 8, 'eight frames', 60000);
  const frames = framesOf().slice(0, 8);
  assert.deepEqual(frames.map(({ m }) => m.sequence), [1, 2, 3, 4, 5, 6, 7, 8]);
  // A capture, the sending, then a 500 ms pause: a little under two frames a second on an idle
  // machine; never faster, and on a busy one (captures and timers late) somewhat slower.
  const gaps = frames.slice(1).map((f, i) => f.at - frames[i].at);
  const perSecond = (frames.length - 1) / ((frames.at(-1).at - frames[0].at) / 1000);
  assert.ok(gaps.every((gap) => gap >= 450) && perSecond > 0.6 && perSecond <= 2.1, `${perSecond} frames a second; gaps ${gaps}`);

  // The last frame, decoded as the viewer page would show it: the client's four quarters.
  const frame = frames.at(-1).m;
  assert.deepEqual([frame.mime, frame.width, frame.height], ['image/jpeg', 320, 240]);
  const colours = await app.executeAsync(
    `const [data, done] = arguments;
     const image = new Image();
     image.src = 'data:image/jpeg;base64,' + data;
     image.decode().then(() => {
       const canvas = document.createElement('canvas');
       canvas.width = image.naturalWidth;
       canvas.height = image.naturalHeight;
       const context = canvas.getContext('2d');
       context.drawImage(image, 0, 0);
       const at = (fx, fy) => Array.from(context.getImageData(fx * canvas.width, fy * canvas.height, 1, 1).data.slice(0, 3));
       done([at(0.25, 0.25), at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)]);
     }, (error) => done(String(error)));`,
    [frame.data],
  );
  const expected = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]];
  colours.forEach((colour, quarter) =>
    colour.forEach((value, channel) => assert.ok(Math.abs(value - expected[quarter][channel]) <= 16, `quarter ${quarter}: ${JSON.stringify(colours)}`)),
  );

  // The panel while sharing.
  await app.waitFor(() => app.execute('return document.querySelector("[data-testid=window-share]")?.textContent.includes("read-only") ?? false;'), 'the share in the panel');
  await app.execute('document.querySelector("[data-testid=window-sharing]").scrollIntoView({ block: "center" }); return 1;');
  mkdirSync('e2e/artifacts', { recursive: true });
  writeFileSync('e2e/artifacts/window-sharing-panel.png', await app.screenshot());
  // The settings window lies over the client's window; a click is posted only to the window
  // under the point, so it goes.
  await app.call('DELETE', '/window');
  await onMain();

  // The viewer clicks at three quarters across, a quarter down, and types; keys need the focus.
  const before = logLines().length;
  writeSync(controlFd, 'focus\n');
  await logLine((line) => line === 'focused', 'the client to take the focus', before);
  const previewId = start.preview.id;
  for (const action of ['move', 'down', 'up'])
    await viewer.sendControl({ type: 'preview-pointer', previewId, action, x: 0.75, y: 0.25, button: 0 });
  const pressed = await logLine((line) => line.startsWith('press '), 'the click', before);
  await logLine((line) => line.startsWith('release '), 'the button let go', pressed);
  assert.deepEqual(logLines().slice(pressed, pressed + 2), ['press 240 60 1', 'release 240 60 1']);

  const typed = logLines().length;
  // Key codes of the viewer's table: a is 0, s is 1.
  for (const [keyCode, key] of [[0, 'a'], [1, 's'], [0, 'a']]) {
    await viewer.sendControl({ type: 'preview-key', previewId, action: 'down', keyCode, key, text: key });
    await viewer.sendControl({ type: 'preview-key', previewId, action: 'up', keyCode, key });
  }
  const keysFrom = () => logLines().slice(typed).filter((line) => line.startsWith('key ')).map((line) => line.split(' ')[1]);
  await app.waitFor(() => keysFrom().length >= 3, 'the typed keys', 30000);
  assert.deepEqual(keysFrom(), ['61', '73', '61']);

  // Stopped (as the panel's Stop does it from another window): the viewer is told, no frame follows.
  await post('pendra-remote-control', { type: 'stop-preview', windowId });
  const stop = await viewer.waitFor(() => viewer.lastControl('preview-stop'), 'the preview stop');
  assert.deepEqual(stop, { type: 'preview-stop', previewId, reason: 'Host stopped sharing' });
  const count = framesOf().length;
  await sleep(1500);
  assert.ok(framesOf().length <= count + 1, 'frames after the stop');

  // Auto-share: the windows open now stay unshared; one opened later from the pane is shared.
  await post('pendra-remote-control', { type: 'set-auto-share', enabled: true });
  await sleep(2000);
  assert.equal(viewer.controls.filter((m) => m.type === 'preview-start').length, 1, 'nothing shared when auto-share began');
  await app.execute('document.querySelector("[data-pane-box] textarea")?.focus();');
  await type(`sleep 60 | ${client} ${TITLE}-later >${folder}/later 2>&1 &${ENTER}`);
  const later = await viewer.waitFor(() => viewer.controls.find((m) => m.type === 'preview-start' && m.preview.title === `${TITLE}-later`), 'the later window shared', 30000);
  await viewer.waitFor(() => viewer.controls.some((m) => m.type === 'preview-frame' && m.previewId === later.preview.id), 'a frame of the later window');
  await post('pendra-remote-control', { type: 'set-auto-share', enabled: false });
  await post('pendra-remote-control', { type: 'stop-preview' });
  await viewer.waitFor(() => viewer.controls.some((m) => m.type === 'preview-stop' && m.previewId === later.preview.id), 'the later share stopped');
});

test('an image uploaded from the viewer is saved privately and its path typed, not run, into the active pane', async () => {
  await onMain();
  const tabId = viewer.lastControl('tabs').activeTabId;
  const image = randomBytes(600 * 1024);
  await viewer.sendControl({ type: 'image-upload-start', uploadId: 'upload-1', tabId, name: 'Screen Shot.PNG', mime: '', size: image.length });
  const chunk = 256 * 1024;
  for (let index = 0; index * chunk < image.length; index++)
    await viewer.sendControl({ type: 'image-upload-chunk', uploadId: 'upload-1', index, data: image.subarray(index * chunk, (index + 1) * chunk).toString('base64') });
  await viewer.sendControl({ type: 'image-upload-complete', uploadId: 'upload-1' });
  const result = await viewer.waitFor(() => viewer.lastControl('image-upload-result'), 'the upload result', 60000);
  assert.equal(result.ok, true, JSON.stringify(result));
  assert.match(result.path, /\.png$/);
  assert.equal(statSync(result.path).mode & 0o777, 0o600);
  assert.ok(readFileSync(result.path).equals(image), 'the saved bytes');

  // Typed after the prompt with a space and no Enter: the line still waits for the user.
  await app.waitFor(async () => (await screenLines()).some((line) => line.trimEnd().endsWith(result.path)), 'the path on the command line', 30000);
  await sleep(1000);
  const lines = await screenLines();
  const at = lines.findIndex((line) => line.includes(result.path));
  assert.ok(lines.slice(at + 1).every((line) => line.trim() === ''), `the path was run: ${JSON.stringify(lines.slice(at))}`);
  assert.equal(await app.execute('return window.__pendraTest.isAtPrompt();'), true);
});
