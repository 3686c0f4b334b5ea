// Files in the real application: the file tree toggled beside a terminal, an entry created,
// renamed and deleted from it (the disk follows), a file opened from the tree into an editor
// pane, typed into and saved, the unsaved-changes questions before another file replaces it
// and before its pane closes, and go-to-file finding a file by substring and opening it.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

const ENTER = '\uE007';
const BACKSPACE = '\uE003';
const F2 = '\uE032';
const CONTROL = '\uE009';

let app;
let project;

const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
const tree = (expression) => app.execute(`return window.__pendraFileTreeTest?.${expression} ?? null;`);
const editor = (expression) => app.execute(`return window.__pendraEditorTest?.${expression} ?? null;`);
const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const chord = (...values) =>
  keys([...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))]);
const pointer = (actions) =>
  app.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
const activeTab = async () => {
  const state = await shell('layout()');
  const workspace = state.workspaces.find((w) => w.id === state.activeWorkspaceId);
  return workspace.tabs.find((t) => t.id === workspace.activeTabId);
};
const dialogOpen = (id) => app.execute('return Boolean(document.querySelector(`[data-dialog-id="${arguments[0]}"]`));', [id]);
const pressButton = (text) =>
  app.execute('[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]).click();', [text]);

/** Clicks the tree's canvas at a list row (a row past the entries only focuses the tree). */
async function clickTreeRow(row) {
  const [left, top] = await app.execute(
    'const r = document.querySelector("[data-testid=file-tree-canvas]").getBoundingClientRect(); return [r.left, r.top];',
  );
  const { cellWidth, cellHeight } = await tree('geometry()');
  await pointer([
    { type: 'pause', duration: 300 },
    { type: 'pointerMove', x: Math.round(left + cellWidth * 4), y: Math.round(top + cellHeight * (row + 0.5)), origin: 'viewport' },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ]);
}

const treeRows = async () => (await tree('rows()')) ?? [];
const rowOf = (name) => app.execute('return window.__pendraFileTreeTest.screenRowOf(arguments[0]);', [join(project, name)]);

before(async () => {
  app = await startPendra();
  project = join(app.home, 'project');
  mkdirSync(join(project, '.git'), { recursive: true });
  mkdirSync(join(project, 'src', 'deep'), { recursive: true });
  writeFileSync(join(project, 'README.md'), 'readme\n');
  writeFileSync(join(project, 'src', 'deep', 'needle-main.txt'), 'needle\n');
  writeFileSync(join(project, 'notes.txt'), 'first line\n');
  await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
  const pane = (await activeTab()).activePaneId;
  await app.waitFor(() => shell('isAtPrompt(arguments[0])', pane), 'the first prompt', 30000);
  await type(`cd ${project}${ENTER}`);
  await app.waitFor(async () => (await shell('cwd(arguments[0])', pane)) === project, 'the shell to report the project folder');
});

after(async () => {
  await app?.close();
});

test('toggling the file tree shows the project at the left, drawn by the cell renderer', async () => {
  await shell('operations.toggleFileTree()');
  const tab = await app.waitFor(async () => {
    const t = await activeTab();
    return t.panes.some((p) => p.treeSeed !== null) ? t : null;
  }, 'the file-tree pane');
  assert.match(tab.tree, /^v\[22,78\]\(/);
  await app.waitFor(async () => (await tree('framesDrawn()')) > 0 && (await treeRows()).includes(' ▸ src/'), 'the tree to draw');
  const rows = await treeRows();
  assert.deepEqual(rows.slice(0, 3), [' ▸ src/', '   notes.txt', '   README.md']);
  assert.match(rows.at(-1), /^ project +3 items$/);
  // The names are on the canvas only, not in the page's text.
  assert.equal(await app.execute('return document.body.innerText.includes("notes.txt");'), false);

  await shell('operations.toggleFileTree()');
  await app.waitFor(async () => !(await activeTab()).panes.some((p) => p.treeSeed !== null), 'the tree to go');
  await shell('operations.toggleFileTree()');
  await app.waitFor(async () => (await treeRows()).includes('   README.md'), 'the tree again');
});

test('creating, renaming and deleting from the tree changes the disk', async () => {
  await clickTreeRow(10);
  await app.waitFor(
    () => app.execute('return document.activeElement?.dataset.testid === "file-tree-canvas";'),
    'the tree to take the keyboard',
  );
  await type('n');
  await app.waitFor(async () => (await treeRows()).some((l) => l.trim() === '>'), 'the new-file row');
  await type(`made.txt${ENTER}`);
  await app.waitFor(() => existsSync(join(project, 'made.txt')), 'made.txt on disk');
  // A new file opens in an editor pane beside the tree.
  const opened = await app.waitFor(async () => {
    const t = await activeTab();
    return t.panes.find((p) => p.filePath === join(project, 'made.txt')) ? t : null;
  }, 'the editor pane on made.txt');
  assert.equal(opened.panes.length, 3);
  // Split off the tree's narrow column, the editor used to get about 130 pixels: it now has
  // 60 columns, or half the tab when that is less.
  const editorId = opened.panes.find((p) => p.filePath === join(project, 'made.txt')).id;
  const { cellWidth } = await app.waitFor(async () => {
    const g = await editor('geometry()');
    return g?.cellWidth > 0 ? g : null;
  }, 'the editor to measure its cell');
  const [editorWidth, tabWidth] = await app.execute(
    `const box = document.querySelector('[data-pane-box="' + arguments[0] + '"]').getBoundingClientRect();
     const layer = document.querySelector('[data-tab-layer="' + arguments[1] + '"]').getBoundingClientRect();
     return [box.width, layer.width];`,
    [editorId, opened.id],
  );
  assert.ok(
    editorWidth >= Math.min(60 * cellWidth, tabWidth / 2) - 2,
    `editor ${editorWidth}px wide in a tab of ${tabWidth}px, cell ${cellWidth}px`,
  );

  await clickTreeRow(10);
  await app.waitFor(async () => (await tree('selectedPath()')) === join(project, 'made.txt'), 'made.txt selected');
  await keys([{ type: 'keyDown', value: F2 }, { type: 'keyUp', value: F2 }]);
  await type(`kept${ENTER}`);
  await app.waitFor(() => existsSync(join(project, 'kept.txt')) && !existsSync(join(project, 'made.txt')), 'the rename on disk');
  // The renamed file was open in the editor: the editor follows it.
  await app.waitFor(async () => (await activeTab()).panes.some((p) => p.filePath === join(project, 'kept.txt')), 'the editor on kept.txt');

  await clickTreeRow(10);
  await app.waitFor(async () => (await tree('selectedPath()')) === join(project, 'kept.txt'), 'kept.txt selected');
  await app.waitFor(
    () => app.execute('return document.activeElement?.dataset.testid === "file-tree-canvas";'),
    'the tree to take the keyboard again',
  );
  await keys([{ type: 'keyDown', value: BACKSPACE }, { type: 'keyUp', value: BACKSPACE }]);
  await app.waitFor(async () => (await tree('status()')).left === 'delete kept.txt?', 'the armed deletion');
  await type(ENTER);
  await app.waitFor(() => !existsSync(join(project, 'kept.txt')), 'kept.txt gone from disk');
  await app.waitFor(async () => (await rowOf('kept.txt')) < 0, 'kept.txt gone from the tree');
  assert.equal((await tree('status()')).right, '3 items');
});

test('the context menu of a folder row duplicates it with its contents', async () => {
  const row = await rowOf('src');
  const [left, top] = await app.execute(
    'const r = document.querySelector("[data-testid=file-tree-canvas]").getBoundingClientRect(); return [r.left, r.top];',
  );
  const { cellWidth, cellHeight } = await tree('geometry()');
  // WebKit's driver keeps the right button pressed after a right click, so the menu is asked
  // for with the event itself.
  await app.execute(
    'document.querySelector("[data-testid=file-tree-canvas]").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: arguments[0], clientY: arguments[1] }));',
    [Math.round(left + cellWidth * 4), Math.round(top + cellHeight * (row + 0.5))],
  );
  await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-testid=file-tree-menu]"));'), 'the context menu');
  const labels = await app.execute('return [...document.querySelectorAll("[data-testid=file-tree-menu] [role=menuitem] span:first-child")].map((e) => e.textContent);');
  assert.deepEqual(labels, ['Rename', 'Duplicate', 'Copy path', 'New file', 'New folder', 'Delete']);
  assert.equal(await tree('selectedPath()'), join(project, 'src'));
  await app.execute('[...document.querySelectorAll("[data-testid=file-tree-menu] [role=menuitem]")].find((b) => b.textContent.startsWith("Duplicate")).click();');
  await app.waitFor(() => existsSync(join(project, 'src copy', 'deep', 'needle-main.txt')), 'the copy of src on disk');
  await app.waitFor(async () => (await tree('selectedPath()')) === join(project, 'src copy'), 'the copy selected');
  assert.equal(await app.execute('return Boolean(document.querySelector("[data-testid=file-tree-menu]"));'), false);
});

test('a file opened from the tree is edited and saved; the unsaved questions come before loss', async () => {
  await clickTreeRow(await rowOf('notes.txt'));
  const tab = await app.waitFor(async () => {
    const t = await activeTab();
    return t.panes.some((p) => p.filePath === join(project, 'notes.txt')) ? t : null;
  }, 'the editor pane on notes.txt');
  const editorPane = tab.panes.find((p) => p.filePath === join(project, 'notes.txt')).id;
  assert.equal(tab.activePaneId, editorPane);
  await app.waitFor(async () => (await editor('loaded()')) && (await editor('status()')).left === 'notes.txt', 'notes.txt open');
  await app.waitFor(
    () => app.execute('return document.activeElement?.dataset.testid === "editor-input";'),
    'the editor to take the keyboard',
  );
  await type('typed ');
  await app.waitFor(async () => (await editor('dirty()')) === true, 'the unsaved mark');
  await chord(CONTROL, 's');
  await app.waitFor(() => readFileSync(join(project, 'notes.txt'), 'utf8') === 'typed first line\n', 'the save on disk');

  await type('more ');
  await app.waitFor(async () => (await editor('dirty()')) === true, 'unsaved again');
  // Choosing another file in the tree asks first; Cancel keeps the work.
  await clickTreeRow(await rowOf('README.md'));
  await app.waitFor(() => dialogOpen('unsaved-before-open'), 'the unsaved question before opening');
  assert.match(
    await app.execute('return document.querySelector(\'[data-dialog-id="unsaved-before-open"]\').textContent;'),
    /This pane has changes that are not saved\. Opening README\.md will replace them\./,
  );
  await pressButton('Cancel');
  await app.waitFor(async () => !(await dialogOpen('unsaved-before-open')), 'the question to close');
  assert.ok((await activeTab()).panes.some((p) => p.filePath === join(project, 'notes.txt')));

  // Closing the editor pane with unsaved changes asks too (the tree click made the tree active).
  const [x, y] = await app.execute(
    'const r = document.querySelector(`[data-pane-box="${arguments[0]}"] canvas`).getBoundingClientRect(); return [Math.round(r.left + 40), Math.round(r.top + 40)];',
    [editorPane],
  );
  await pointer([{ type: 'pause', duration: 600 }, { type: 'pointerMove', x, y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
  await app.waitFor(async () => (await activeTab()).activePaneId === editorPane, 'the editor pane active');
  await shell('operations.closeActivePane()');
  await app.waitFor(() => dialogOpen('unsaved-before-close'), 'the unsaved question before closing');
  await pressButton('Cancel');
  assert.ok((await activeTab()).panes.some((p) => p.id === editorPane));

  // "Save and open" saves, then shows the other file in the same pane.
  await clickTreeRow(await rowOf('README.md'));
  await app.waitFor(() => dialogOpen('unsaved-before-open'), 'the question again');
  await pressButton('Save and open');
  await app.waitFor(async () => (await activeTab()).panes.some((p) => p.id === editorPane && p.filePath === join(project, 'README.md')), 'README.md in the editor pane');
  assert.equal(readFileSync(join(project, 'notes.txt'), 'utf8'), 'typed more first line\n');
});

test('go-to-file finds a file by substring and opens it in an editor tab', async () => {
  const before = (await activeTab()).id;
  await shell('operations.openGoToFile()');
  await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-testid=go-to-file-input]"));'), 'the go-to-file dialog');
  // It starts on the folder with its text selected, so typing replaces it.
  await app.waitFor(
    () => app.execute('const i = document.querySelector("[data-testid=go-to-file-input]"); return i.value.endsWith("/") && i.selectionStart === 0 && i.selectionEnd === i.value.length && document.activeElement === i;'),
    'the start folder selected in the input',
  );
  await type('SRC/DEEP/NEEDLE');
  const shown = () =>
    app.execute('return { query: document.querySelector("[data-testid=go-to-file-input]")?.value, items: [...document.querySelectorAll("[data-testid=go-to-file-item]")].map((e) => e.textContent) };');
  await app
    .waitFor(
      async () => JSON.stringify((await shown()).items) === JSON.stringify(['src/deep/needle-main.txt']),
      'the one match',
      // The listing walks the project on the blocking pool; a loaded machine can take a while.
      30000,
    )
    .catch(async (error) => {
      // Say what the dialog showed instead: a lost key and a missing listing look alike otherwise.
      throw new Error(`${error.message}; the dialog showed ${JSON.stringify(await shown())}`);
    });
  await type(ENTER);
  const tab = await app.waitFor(async () => {
    const t = await activeTab();
    return t.id !== before && t.panes.some((p) => p.filePath === join(project, 'src', 'deep', 'needle-main.txt')) ? t : null;
  }, 'the new editor tab');
  assert.equal(tab.title, 'needle-main.txt');
  await app.waitFor(async () => (await editor('status()'))?.left === 'needle-main.txt', 'the file open in the editor');
});
