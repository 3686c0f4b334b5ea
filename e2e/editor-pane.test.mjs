// The editor pane in the real application (the page's editor test route, which stands in for
// the workspace shell): open a file, type, select with the keyboard and the mouse, copy and
// paste, undo, save (the file changes, its mode stays), the status row; a change on disk
// refuses the save and offers the overwrite; closing with unsaved changes asks first.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

const CONTROL = '\uE009';
const SHIFT = '\uE008';
const HOME = '\uE011';
const END = '\uE010';
const RIGHT = '\uE014';

let app;
let path;

const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const chord = (...values) =>
  keys([...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))]);
const hook = (expression) => app.execute(`return window.__pendraEditorTest.${expression};`);
/** The rows the pane shows (gutter included); they follow the native text after each re-read. */
const nativeText = () => hook('rows()');
const clickButton = (label) =>
  app.execute(`const b = [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]); b.click(); return true;`, [label]);

before(async () => {
  app = await startPendra({ page: null, testPages: true });
  mkdirSync(join(app.home, 'project'), { recursive: true });
  path = join(app.home, 'project', 'notes.txt');
  writeFileSync(path, 'hello world\nsecond line\nthird\n');
  chmodSync(path, 0o640);
  await app.load(`pendra://app/index.html#editor-test?path=${encodeURIComponent(path)}`);
  await app.waitFor(() => app.execute('return Boolean(window.__pendraEditorTest?.loaded()) && window.__pendraEditorTest.framesDrawn() > 0;'), 'the editor to open and draw');
});

after(async () => {
  await app?.close();
});

test('opens the file drawn by the cell renderer, with its status row and the input focused', async () => {
  const rows = await hook('rows()');
  assert.deepEqual(rows.slice(0, 4), [' 1 hello world', ' 2 second line', ' 3 third', '']);
  const status = await hook('status()');
  assert.equal(status.left, 'notes.txt');
  assert.equal(status.right, 'Ln 1, Col 1  ·  Plain Text  ·  3 lines');
  assert.match(rows.at(-1), /notes\.txt +Ln 1, Col 1/);
  assert.equal(await app.text('[data-testid=editor-test-title]'), 'notes.txt');
  const stats = await hook('rendererStats()');
  assert.equal(stats.webglVersion, 2);
  // The text is on the canvas only, not in the page's text.
  assert.equal(await app.execute('return document.body.innerText.includes("hello world");'), false);
  await app.waitFor(() => app.execute('return document.activeElement?.dataset.testid === "editor-input";'), 'the editor input to have the focus');
});

test('typing, keyboard selection, copy and paste, mouse selection and undo', async () => {
  await type('X');
  await app.waitFor(async () => (await hook('status()')).left === '● notes.txt', 'the unsaved mark');
  assert.match((await hook('status()')).right, /modified$/);
  assert.equal(await app.text('[data-testid=editor-test-dirty]'), 'unsaved');

  await keys([{ type: 'keyDown', value: HOME }, { type: 'keyUp', value: HOME }]);
  await keys([{ type: 'keyDown', value: SHIFT }, ...Array.from({ length: 5 }, () => [{ type: 'keyDown', value: RIGHT }, { type: 'keyUp', value: RIGHT }]).flat(), { type: 'keyUp', value: SHIFT }]);
  assert.deepEqual(await hook('selection()'), { start: { line: 0, ch: 0 }, end: { line: 0, ch: 5 } });
  await chord(CONTROL, 'c');
  await keys([{ type: 'keyDown', value: END }, { type: 'keyUp', value: END }]);
  await chord(CONTROL, 'v');
  await app.waitFor(async () => (await nativeText())[0] === ' 1 Xhello worldXhell', 'the pasted text at the end of line 1');

  // Double-click on "second" selects the word; typing replaces it.
  const [left, top] = await app.execute('const r = document.querySelector("[data-testid=editor-pane] canvas").getBoundingClientRect(); return [r.left, r.top];');
  const g = await hook('geometry()');
  const x = Math.round(left + (g.gutterWidth + 2.5) * g.cellWidth);
  const y = Math.round(top + 1.5 * g.cellHeight);
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await app.call('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x, y, origin: 'viewport' }, ...click, ...click] }],
  });
  assert.deepEqual(await hook('selection()'), { start: { line: 1, ch: 0 }, end: { line: 1, ch: 6 } });
  // A drag from the start of line 3 to the middle of it selects by characters.
  const y3 = Math.round(top + 2.5 * g.cellHeight);
  const x0 = Math.round(left + g.gutterWidth * g.cellWidth + 1);
  const x3 = Math.round(left + (g.gutterWidth + 3) * g.cellWidth + 1);
  await app.call('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pause', duration: 600 },
      { type: 'pointerMove', x: x0, y: y3, origin: 'viewport' },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: x3, y: y3, origin: 'viewport', duration: 100 },
      { type: 'pointerUp', button: 0 },
    ] }],
  });
  assert.deepEqual(await hook('selection()'), { start: { line: 2, ch: 0 }, end: { line: 2, ch: 3 } });

  await app.call('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pause', duration: 600 }, { type: 'pointerMove', x, y, origin: 'viewport' }, ...click, ...click] }],
  });
  await type('2nd');
  await app.waitFor(async () => (await nativeText())[1] === ' 2 2nd line', 'the word replaced');
  // Typing over a selection is its own undo step; the characters after it are the next one.
  await chord(CONTROL, 'z');
  await app.waitFor(async () => (await nativeText())[1] === ' 2 2 line', 'the first undo');
  await chord(CONTROL, 'z');
  await app.waitFor(async () => (await nativeText())[1] === ' 2 second line', 'the second undo');
  assert.equal((await nativeText())[0], ' 1 Xhello worldXhell');
});

test('saving writes the file, keeps its mode and shows Saved; the status row follows', async () => {
  await chord(CONTROL, 's');
  await app.waitFor(async () => (await hook('message()')) === 'Saved', 'the saved message');
  assert.equal(readFileSync(path, 'utf8'), 'Xhello worldXhell\nsecond line\nthird\n');
  assert.equal(statSync(path).mode & 0o777, 0o640);
  assert.equal((await hook('status()')).left, 'notes.txt');
  assert.equal(await app.text('[data-testid=editor-test-dirty]'), 'saved');
  assert.match((await hook('status()')).right, /^Ln 2, Col \d+  ·  Plain Text  ·  3 lines$/);
});

test('a file changed on disk refuses the save and offers the overwrite', async () => {
  await type('Y');
  await app.waitFor(async () => (await hook('dirty()')) === true, 'the edit');
  writeFileSync(path, 'changed elsewhere\n');
  const later = new Date(Date.now() + 5000);
  utimesSync(path, later, later);
  await chord(CONTROL, 's');
  const refusal = `${path} changed on disk since it was opened. Reopen it to see the new version.`;
  await app.waitFor(async () => (await hook('diskConflict()')) === refusal, 'the refusal');
  assert.equal(await hook('message()'), refusal);
  assert.equal(await hook('dirty()'), true);
  assert.equal(readFileSync(path, 'utf8'), 'changed elsewhere\n');
  assert.match(await app.text('[data-testid=editor-disk-conflict]'), /changed on disk since it was opened/);
  await clickButton('Overwrite');
  await app.waitFor(async () => (await hook('message()')) === 'Saved', 'the overwrite');
  assert.match(readFileSync(path, 'utf8'), /^Xhello worldXhell\n.*Y.*\nthird\n$/);
  assert.equal(await hook('diskConflict()'), null);
  assert.equal(statSync(path).mode & 0o777, 0o640);
});

test('closing with unsaved changes asks first', async () => {
  await type('Z');
  await app.waitFor(async () => (await app.text('[data-testid=editor-test-dirty]')) === 'unsaved', 'the unsaved flag');
  await clickButton('Close');
  const question = await app.text('[data-testid=editor-test-question]');
  assert.match(question, /Discard unsaved changes\?/);
  assert.match(question, /notes\.txt has unsaved changes that will be lost\./);
  await clickButton('Cancel');
  assert.equal(await app.execute('return document.querySelector("[data-testid=editor-test-question]");'), null);
  await clickButton('Close');
  await clickButton('Close Tab');
  await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-testid=editor-test-closed]"));'), 'the pane to close');
  // The unsaved edit was dropped, not written.
  assert.doesNotMatch(readFileSync(path, 'utf8'), /Z/);
});

test('another file in the same pane, then a folder: the native message over the pane and nothing else', async () => {
  const other = join(app.home, 'project', 'other.md');
  writeFileSync(other, '# Title\n');
  await app.execute('location.hash = arguments[0]; return true;', [`#editor-test?path=${encodeURIComponent(other)}`]);
  await app.waitFor(async () => (await app.execute('return window.__pendraEditorTest?.status().left ?? "";')) === 'other.md', 'the other file');
  assert.equal((await hook('rows()'))[0], ' 1 # Title');
  assert.match((await hook('status()')).right, /Markdown/);
  const folder = join(app.home, 'project');
  await app.execute('location.hash = arguments[0]; return true;', [`#editor-test?path=${encodeURIComponent(folder)}`]);
  const message = await app.waitFor(
    () => app.execute('return document.querySelector("[data-testid=editor-error]")?.textContent ?? null;'),
    'the error box',
  );
  assert.equal(message, `${folder} is a directory`);
  assert.equal(await app.execute('return window.__pendraEditorTest.loaded();'), false);
});
