// Keys and windows in the real application: the shell's actions from their default Linux keys
// (new tab, split, close pane, tab switching, tab by number, font size), keys the shell itself
// reads passing through to it untouched, and a second main window that opens, runs a shell and
// asks before it closes while a command runs in it.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startPendra } from './harness.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const TAB = '\uE004';
const ENTER = '\uE007';

mkdirSync('e2e/artifacts', { recursive: true });

describe('keys and windows', () => {
  let app;

  const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
  const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
  /** Holds the modifiers, presses the key, lets go of everything. */
  const chord = (...values) =>
    keys([...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))]);
  const currentWorkspace = async () => {
    const state = await shell('layout()');
    return state.workspaces.find((w) => w.id === state.activeWorkspaceId);
  };
  const activeTab = async () => {
    const workspace = await currentWorkspace();
    return workspace.tabs.find((t) => t.id === workspace.activeTabId);
  };
  const tabIndex = async () => {
    const workspace = await currentWorkspace();
    return workspace.tabs.findIndex((t) => t.id === workspace.activeTabId);
  };
  const waitForPrompt = (paneId, what = 'a prompt') =>
    app.waitFor(() => shell('isAtPrompt(arguments[0])', paneId), `${what} in pane ${paneId}`, 30000);
  const focusPane = async (paneId) => {
    await app.execute('document.querySelector(`[data-pane-box="${arguments[0]}"] textarea`)?.focus();', [paneId]);
    await app.waitFor(
      () => app.execute('return document.activeElement?.closest("[data-pane-box]")?.dataset.paneBox === arguments[0];', [paneId]),
      `pane ${paneId} to take the keyboard`,
    );
  };
  const savedFontSize = async () => {
    const answer = await app.invoke('load_config');
    return answer.ok && answer.value ? JSON.parse(answer.value).fontSize : undefined;
  };
  const windowHandles = () => app.call('GET', '/window/handles');

  before(async () => {
    app = await startPendra();
    await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
    const tab = await activeTab();
    await waitForPrompt(tab.activePaneId, 'the first prompt');
    await focusPane(tab.activePaneId);
  });

  after(async () => {
    await app?.close();
  });

  test('tabs and panes from their keys', async () => {
    const first = await activeTab();
    await chord(CTRL, SHIFT, 't');
    await app.waitFor(async () => (await currentWorkspace()).tabs.length === 2, 'a new tab from Ctrl+Shift+T');
    const second = await activeTab();
    assert.notEqual(second.id, first.id);
    await waitForPrompt(second.activePaneId);

    await chord(CTRL, SHIFT, 'd');
    await app.waitFor(async () => (await activeTab()).panes.length === 2, 'a split from Ctrl+Shift+D');
    assert.match((await activeTab()).tree, /^v\[50,50\]/);
    // Ctrl+Shift with the bracket keys (which report braces) moves between the panes.
    const split = await activeTab();
    const other = split.panes.find((p) => p.id !== split.activePaneId).id;
    await chord(CTRL, SHIFT, '}');
    await app.waitFor(async () => (await activeTab()).activePaneId === other, 'Ctrl+Shift+] to the next pane');
    await chord(CTRL, SHIFT, '{');
    await app.waitFor(async () => (await activeTab()).activePaneId === split.activePaneId, 'Ctrl+Shift+[ back');
    await chord(CTRL, SHIFT, 'w');
    await app.waitFor(async () => (await activeTab()).panes.length === 1, 'the pane to close on Ctrl+Shift+W');
    assert.equal((await currentWorkspace()).tabs.length, 2);

    await chord(CTRL, SHIFT, 't');
    await app.waitFor(async () => (await currentWorkspace()).tabs.length === 3, 'a third tab');
    assert.equal(await tabIndex(), 2);
    // Ctrl+Tab wraps from the last tab to the first, Ctrl+Shift+Tab back again.
    await chord(CTRL, TAB);
    await app.waitFor(async () => (await tabIndex()) === 0, 'Ctrl+Tab to show the first tab');
    await chord(CTRL, SHIFT, TAB);
    await app.waitFor(async () => (await tabIndex()) === 2, 'Ctrl+Shift+Tab to show the last tab');
    await chord(CTRL, SHIFT, TAB);
    await app.waitFor(async () => (await tabIndex()) === 1, 'Ctrl+Shift+Tab to show the middle tab');
    await chord(CTRL, '3');
    await app.waitFor(async () => (await tabIndex()) === 2, 'Ctrl+3 to show the third tab');
    await chord(CTRL, '1');
    await app.waitFor(async () => (await tabIndex()) === 0, 'Ctrl+1 to show the first tab');
  });

  test('font size from Ctrl+= and Ctrl+0', async () => {
    const pane = (await activeTab()).activePaneId;
    const start = await shell('size(arguments[0])', pane);
    await chord(CTRL, '=');
    await chord(CTRL, '=');
    await app.waitFor(async () => (await savedFontSize()) === 16, 'the font size 16 to be saved');
    // Bigger cells: fewer columns in the same pane.
    const bigger = await app.waitFor(async () => {
      const size = await shell('size(arguments[0])', pane);
      return size.cols < start.cols ? size : null;
    }, 'the pane to take the bigger font');
    assert.ok(bigger.rows < start.rows);
    await chord(CTRL, '0');
    await app.waitFor(async () => (await savedFontSize()) === 14, 'the font size 14 again');
    await app.waitFor(async () => (await shell('size(arguments[0])', pane)).cols === start.cols, 'the first size again');
  });

  test('Ctrl+P, Ctrl+B and Ctrl+[ reach the shell', async () => {
    // A fresh tab: the font changes above re-wrapped the other panes and their prompt marks.
    await chord(CTRL, SHIFT, 't');
    await app.waitFor(async () => (await currentWorkspace()).tabs.length === 4, 'a tab for cat');
    const pane = (await activeTab()).activePaneId;
    await waitForPrompt(pane);
    await focusPane(pane);
    await type('cat -v' + ENTER);
    await app.waitFor(async () => !(await shell('isAtPrompt(arguments[0])', pane)), 'cat to start');
    await chord(CTRL, 'p');
    await chord(CTRL, 'b');
    await chord(CTRL, '[');
    await type(ENTER);
    // The terminal's echo and cat's own line: both show the three control characters.
    await app.waitFor(
      async () => (await shell('lines(arguments[0])', pane)).filter((line) => line === '^P^B^[').length === 2,
      'cat -v to print ^P^B^[',
    );
    // Nothing else happened: no go-to-file, no file tree, no other pane.
    assert.equal((await currentWorkspace()).tabs.length, 4);
    assert.equal((await activeTab()).panes.length, 1);
    await chord(CTRL, 'c');
    await waitForPrompt(pane, 'the prompt after cat');
  });

  test('a new window opens, runs its own shell, and asks before closing while a command runs', async () => {
    const mainHandle = await app.call('GET', '/window');
    const storedBefore = await app.execute('return localStorage.getItem("pendra-tab-state-v1");');
    assert.ok(storedBefore, 'the main window stores its layout');
    await chord(CTRL, SHIFT, 'n');
    const handles = await app.waitFor(async () => {
      const list = await windowHandles();
      return list.length === 2 ? list : null;
    }, 'a second window', 20000);
    const second = handles.find((h) => h !== mainHandle);
    await app.call('POST', '/window', { handle: second });
    await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the shell of the new window', 30000);
    const label = await app.execute('return window.__PENDRA__.windowLabel;');
    assert.match(label, /^main-\d+-0$/);

    // Its own fresh tab and shell.
    const workspace = await currentWorkspace();
    assert.equal(workspace.name, 'Default');
    assert.equal(workspace.tabs.length, 1);
    const pane = workspace.tabs[0].activePaneId;
    await waitForPrompt(pane, 'the new window’s prompt');
    await focusPane(pane);
    await type('echo second-window' + ENTER);
    await app.waitFor(
      async () => (await shell('lines(arguments[0])', pane)).includes('second-window'),
      'the new window’s shell to answer',
    );
    // Keys work there too, and its tabs never reach the stored layout.
    await chord(CTRL, SHIFT, 't');
    await app.waitFor(async () => (await currentWorkspace()).tabs.length === 2, 'a tab in the new window');
    await new Promise((resolve) => setTimeout(resolve, 500));
    // The main window may still store a late title of its own tabs (the previous test's `cat`
    // ending); what must not change is which workspaces and how many tabs the layout holds.
    const shape = (stored) => JSON.parse(stored).workspaces.map((w) => [w.id, w.name, w.tabs.length]);
    assert.deepEqual(shape(await app.execute('return localStorage.getItem("pendra-tab-state-v1");')), shape(storedBefore));

    await chord(CTRL, SHIFT, 'w');
    await app.waitFor(async () => (await currentWorkspace()).tabs.length === 1, 'the extra tab to close');
    await focusPane(pane);
    await type('sleep 100' + ENTER);
    await app.waitFor(async () => !(await shell('isAtPrompt(arguments[0])', pane)), 'sleep to start');

    // A close request (as the window's close button makes) is handed to the page, which asks.
    await app.invoke('plugin:window|close');
    const dialog = await app.waitFor(
      () => app.execute('const d = document.querySelector("[role=dialog]"); return d ? d.textContent : null;'),
      'the close question',
    );
    assert.match(dialog, /running process/);
    writeFileSync('e2e/artifacts/keys-close-question.png', await app.screenshot());
    assert.equal((await windowHandles()).length, 2);
    await app.execute(
      '[...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === "Quit").click();',
    );
    await app.waitFor(async () => (await windowHandles()).length === 1, 'the new window to close', 20000);
    await app.call('POST', '/window', { handle: mainHandle });
    assert.equal((await currentWorkspace()).tabs.length, 4);
  });

  test('a window without running work closes at once', async () => {
    const mainHandle = await app.call('GET', '/window');
    await chord(CTRL, SHIFT, 'n');
    const handles = await app.waitFor(async () => {
      const list = await windowHandles();
      return list.length === 2 ? list : null;
    }, 'another window', 20000);
    await app.call('POST', '/window', { handle: handles.find((h) => h !== mainHandle) });
    await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'its shell', 30000);
    // A later window of the same page counts on.
    assert.match(await app.execute('return window.__PENDRA__.windowLabel;'), /^main-\d+-1$/);
    const pane = (await activeTab()).activePaneId;
    await waitForPrompt(pane);
    await app.invoke('plugin:window|close');
    await app.waitFor(async () => (await windowHandles()).length === 1, 'the window to close without a question', 20000);
    await app.call('POST', '/window', { handle: mainHandle });
  });
});
