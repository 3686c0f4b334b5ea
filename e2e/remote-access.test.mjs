// Remote access in the real window: the relay and the viewer page of the web service cannot run
// here, so a relay stand-in on loopback (the service's exchanges, nothing more) and a viewer
// stand-in in node with its WebCrypto take their places. The test build of the interface points
// the service origin at the stand-in through browser storage.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { startRelayStandIn } from './remote/relayStandIn.mjs';
import { sealWith, ViewerStandIn } from './remote/viewerStandIn.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let app;
let relay;

before(async () => {
  relay = await startRelayStandIn();
  app = await startPendra({ testPages: true });
  await app.execute('localStorage.setItem("pendra-test-service-origin", arguments[0]);', [relay.origin]);
  await app.waitFor(() => app.execute('return Boolean(window.__pendraTest) && window.__pendraTest.isAtPrompt()'), 'the shell prompt', 60000);
});

after(async () => {
  await app?.close();
  await relay?.close();
});

const post = (channel, message) =>
  app.execute('const c = new BroadcastChannel(arguments[0]); c.postMessage(arguments[1]); c.close(); return true;', [channel, message]);
const screenLines = () => app.execute('return window.__pendraTest.screenLines();');
const countLines = async (text) => (await screenLines()).filter((line) => line.trim() === text).length;

/** The code the main window shows for the viewer asking in, once it shows one. */
const shownCode = () =>
  app.execute('const e = document.querySelector("[data-testid=remote-viewer-code]"); return e ? e.textContent : null;');

async function allowViewer(viewer) {
  await viewer.waitFor(() => viewer.code, 'the key exchange');
  const code = await app.waitFor(shownCode, 'the code in the window', 30000);
  assert.equal(code, viewer.code, 'pendra and the viewer show the same code');
  await app.execute('document.querySelector("[data-testid=remote-viewer-allow]").click(); return true;');
}

test('a viewer the user allowed watches and drives the terminal; the relay can replay nothing', async () => {
  await post('pendra-remote-control', { type: 'start', stayAwake: true });
  const session = await app.waitFor(() => relay.only()?.expiryHours != null && relay.only(), 'the host on the relay', 60000);
  assert.ok(session.expiryHours > 3.9 && session.expiryHours <= 4, `set-expiry ${session.expiryHours}`);

  const viewer = await ViewerStandIn.join(relay.origin, session.id);
  await viewer.waitFor(() => viewer.code, 'the key exchange');
  // Before the user answers, the viewer gets nothing and drives nothing.
  await viewer.sendInput('echo before""allow\r');
  await sleep(1000);
  assert.equal(viewer.outputFrames, 0);
  assert.equal(await countLines('beforeallow'), 0);

  await allowViewer(viewer);
  const tabs = await viewer.waitFor(() => viewer.lastControl('tabs'), 'the tab list');
  assert.equal(tabs.tabs.length, 1);
  await viewer.waitFor(() => viewer.outputFrames > 0, 'the replayed screen');

  const typed = await viewer.sendInput('echo h""i\r');
  // The echo of the typed line, then (after the shell's own title and mark sequences) the output.
  await viewer.waitFor(() => /[\n\x07]hi\r\n/.test(viewer.text()), 'hi in the decrypted output');
  await app.waitFor(async () => (await countLines('hi')) === 1, 'hi on the screen');

  // The relay sends the same sealed input again, and the host's own output back as input.
  relay.toHost(session.id, typed);
  relay.toHost(session.id, viewer.lastSealedOutput);
  await viewer.sendInput('echo sen""tinel\r');
  await app.waitFor(async () => (await countLines('sentinel')) === 1, 'the sentinel');
  assert.equal(await countLines('hi'), 1, 'the replayed input was refused');

  // The viewer leaves; a new one needs the user again, and the former key opens nothing.
  const formerKey = viewer.key;
  const formerFrame = await sealWith(formerKey, Buffer.from('echo former""key\r'));
  viewer.close();
  await viewer.closed;
  const next = await ViewerStandIn.join(relay.origin, session.id);
  await next.waitFor(() => next.code, 'the second exchange');
  assert.notEqual(next.hostKey, viewer.hostKey, 'a fresh host key for the new viewer');
  await allowViewer(next);
  relay.toHost(session.id, formerFrame);
  await next.sendInput('echo new""viewer\r');
  await app.waitFor(async () => (await countLines('newviewer')) === 1, 'the new viewer input');
  assert.equal(await countLines('formerkey'), 0, 'the former viewer key was refused');

  // Tabs from the viewer: a new tab, then back to the first.
  await next.sendControl({ type: 'new-tab' });
  const two = await next.waitFor(() => next.controls.findLast((m) => m.type === 'tabs' && m.tabs.length === 2), 'two tabs');
  const first = two.tabs[0].id;
  assert.notEqual(two.activeTabId, first);
  await next.sendControl({ type: 'select-tab', tabId: first });
  await next.waitFor(() => next.controls.findLast((m) => m.type === 'tabs' && m.activeTabId === first), 'the first tab active');

  // The user stops: the relay loses the host, the record is gone, the viewer drives nothing.
  await post('pendra-remote-control', { type: 'stop' });
  await app.waitFor(() => relay.only().host === null, 'the host gone from the relay');
  assert.equal(await app.execute('return localStorage.getItem("pendra-remote-active-session");'), null);
  await next.sendInput('echo after""stop\r');
  await sleep(1000);
  assert.equal(await countLines('afterstop'), 0);
  next.close();
});

test('a viewer answers go-to-file and quick settings, and edits and saves a file through the editor', async () => {
  mkdirSync(join(app.home, 'proj/src'), { recursive: true });
  writeFileSync(join(app.home, 'proj/src/notes.txt'), 'first line\n');
  await post('pendra-remote-control', { type: 'start', stayAwake: false });
  const session = await app.waitFor(
    () => [...relay.sessions.values()].find((s) => s.host && s.expiryHours != null),
    'the second session on the relay',
    60000,
  );
  const viewer = await ViewerStandIn.join(relay.origin, session.id);
  await allowViewer(viewer);
  // The host takes the viewer's input once it has applied the approval; the replayed screen
  // says it has (a viewer types what it sees).
  await viewer.waitFor(() => viewer.outputFrames > 0, 'the replayed screen');
  await viewer.sendInput('cd ~/proj\r');
  // Seen as the viewer sees it: the page's test hook belongs to whichever pane mounted last,
  // and the first test left two tabs.
  await viewer.waitFor(() => /proj[^\n]*[#$] ?$/m.test(viewer.text()), 'the shell in proj', 60000);
  await sleep(500);

  // Go to file, opened on the host, answered by the viewer.
  await app.execute('window.__pendraShell.operations.openGoToFile(); return 1;');
  await viewer.waitFor(() => viewer.controls.some((m) => m.type === 'dialog-open' && m.dialog.id === 'go-to-file'), 'the go-to-file dialog');
  await viewer.sendControl({ type: 'dialog-query', id: 'go-to-file', fieldId: 'path', query: 'NOTES' });
  const choices = await viewer.waitFor(() => viewer.lastControl('dialog-choices'), 'the choices');
  assert.deepEqual(choices.choices, [{ value: 'src/notes.txt', label: 'notes.txt', detail: 'src' }]);
  await viewer.sendControl({ type: 'dialog-submit', id: 'go-to-file', action: 'open', values: { path: 'src/notes.txt' } });
  const opened = await viewer.waitFor(() => viewer.controls.findLast((m) => m.type === 'editor-open' && m.path?.endsWith('notes.txt')), 'the editor', 60000);
  assert.equal(opened.readOnly, false);

  // An edit and a save from the viewer change the file on disk.
  await viewer.sendControl({ type: 'editor-command', command: { kind: 'edit', text: 'remote ', startLine: 0, startCh: 0, endLine: 0, endCh: 0 } });
  await viewer.sendControl({ type: 'editor-command', command: { kind: 'save' } });
  await viewer.waitFor(() => viewer.controls.some((m) => m.type === 'editor-status' && m.savedAt), 'the save');
  assert.equal(readFileSync(join(app.home, 'proj/src/notes.txt'), 'utf8'), 'remote first line\n');

  // Quick settings, answered by the viewer with a font size out of range: clamped, then stored.
  await app.execute('window.__pendraShell.operations.openQuickSettings(); return 1;');
  await viewer.waitFor(() => viewer.controls.some((m) => m.type === 'dialog-open' && m.dialog.id === 'quick-settings'), 'quick settings');
  await viewer.sendControl({ type: 'dialog-submit', id: 'quick-settings', action: 'apply', values: { fontSize: '17' } });
  const settingsFile = join(app.home, '.local/share/com.pendra.app/settings.json');
  await app.waitFor(() => {
    try {
      return JSON.parse(readFileSync(settingsFile, 'utf8')).fontSize === 17;
    } catch {
      return false;
    }
  }, 'the font size stored', 30000);
  await post('pendra-remote-control', { type: 'stop' });
  viewer.close();
});
