// The workspace shell in the real application: tabs, split panes with live shells, dividers,
// hidden tabs and workspaces whose shells keep running, the close question, and the layout the
// main window finds again after a restart. Panes are driven through the page with WebDriver's
// pointer and key actions and read back through the read-only `window.__pendraShell` hook.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startPendra } from './harness.mjs';
import { decodePng } from './png.mjs';

const ENTER = '\uE007';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

mkdirSync('e2e/artifacts', { recursive: true });

/** Helpers bound to one running application. */
function driver(app) {
  const shell = (expression, ...args) => app.execute(`return window.__pendraShell.${expression};`, args);
  const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
  const pointer = (actions) =>
    app.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
    });
  // The tab bar is drawn after the panes, so an element may come a moment after the shell.
  const centre = async (css) => {
    const rect = await app.waitFor(
      () =>
        app.execute(
          'const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];',
          [css],
        ),
      `the element ${css}`,
    );
    return { x: Math.round(rect[0] + rect[2] / 2), y: Math.round(rect[1] + rect[3] / 2), rect };
  };
  const click = async (css) => {
    const { x, y } = await centre(css);
    await pointer([
      { type: 'pointerMove', x, y, origin: 'viewport' },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
  };
  // WebKit's driver keeps the right button pressed after a right click, so later left presses
  // arrive as chords; menus that open on a right click are asked for with the event instead.
  const rightClick = (css) =>
    app.execute(
      'document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 }));',
      [css],
    );
  const layout = () => shell('layout()');
  const currentWorkspace = async () => {
    const state = await layout();
    return state.workspaces.find((w) => w.id === state.activeWorkspaceId);
  };
  const activeTab = async () => {
    const workspace = await currentWorkspace();
    return workspace.tabs.find((t) => t.id === workspace.activeTabId);
  };
  const lines = (paneId) => shell('lines(arguments[0])', paneId);
  // A pane whose width changed has re-wrapped its text and forgotten its prompt marks, so its
  // prompt is also recognised by the line the cursor stands on.
  const waitForPrompt = (paneId, what = 'a prompt') =>
    app.waitFor(
      async () =>
        (await shell('isAtPrompt(arguments[0])', paneId)) ||
        /[#$] ?$/.test((await lines(paneId))?.[await shell('cursorRow(arguments[0])', paneId)] ?? ''),
      `${what} in pane ${paneId}`,
      30000,
    );
  const clickPane = (paneId) => click(`[data-pane-box="${paneId}"]`);
  const buttonWithText = (text) =>
    app.execute('return Boolean([...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]));', [text]);
  const pressButton = (text) =>
    app.execute('[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]).click();', [text]);

  /** Types a command into a pane and waits for its shell's next prompt below it. */
  async function run(paneId, command) {
    await clickPane(paneId);
    await app.waitFor(
      () => app.execute('return document.activeElement?.closest("[data-pane-box]")?.dataset.paneBox === arguments[0];', [paneId]),
      `pane ${paneId} to take the keyboard`,
    );
    await type(command + ENTER);
    return app.waitFor(async () => {
      if (!(await shell('isAtPrompt(arguments[0])', paneId))) return null;
      const screen = await lines(paneId);
      const at = screen.findLastIndex((line) => line.endsWith(`# ${command}`) || line.endsWith(`$ ${command}`));
      const row = await shell('cursorRow(arguments[0])', paneId);
      // Right after Enter the last prompt mark still stands; the new prompt must be on screen.
      if (!/[#$] ?$/.test(screen[row] ?? '')) return null;
      // Blank rows are left out: a size change that lands while the command runs can leave one.
      return at >= 0 && row > at ? screen.slice(at + 1, row).filter((line) => line !== '') : null;
    }, `the prompt after "${command}" in pane ${paneId}`);
  }

  /** Opens a tab's menu from its options control (shown while the tab is hovered) and chooses. */
  async function tabMenu(tabId, label) {
    // The tab bar is drawn after the panes, so right after the start it may not be there yet.
    await app.waitFor(
      () => app.execute('return Boolean(document.querySelector(arguments[0]));', [`[data-tab-id="${tabId}"]`]),
      `tab ${tabId} in the tab bar`,
    );
    const tab = await centre(`[data-tab-id="${tabId}"]`);
    await pointer([{ type: 'pointerMove', x: tab.x, y: tab.y, origin: 'viewport' }]);
    // Now and then the first press on the options control opens no menu (about one run in six
    // on this machine; the cause is not known yet): a user presses again, and so does the test.
    const menuShown = () => app.execute('return Boolean(document.querySelector("[data-testid=tab-menu]"));');
    for (let attempt = 1; ; attempt++) {
      await click(`[data-tab-id="${tabId}"] button[aria-label="Tab options"]`);
      try {
        await app.waitFor(menuShown, 'the tab menu', attempt < 3 ? 5000 : 15000);
        break;
      } catch (error) {
        if (attempt >= 3) throw error;
      }
    }
    await app.execute(
      '[...document.querySelectorAll("[data-testid=tab-menu] [role=menuitem]")].find((b) => b.textContent.trim() === arguments[0]).click();',
      [label],
    );
  }

  return { shell, type, pointer, centre, click, rightClick, layout, currentWorkspace, activeTab, lines, waitForPrompt, clickPane, run, tabMenu, buttonWithText, pressButton };
}

describe('one window', () => {
  let app;
  let d;

  before(async () => {
    app = await startPendra();
    d = driver(app);
    await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
    await d.waitForPrompt((await d.activeTab()).activePaneId, 'the first prompt');
  });

  after(async () => {
    await app?.close();
  });

  test('split right and down from the tab menu: each pane runs its own shell', async () => {
    const tab = await d.activeTab();
    const first = tab.activePaneId;
    await d.tabMenu(tab.id, 'Split Right');
    const right = await app.waitFor(async () => {
      const t = await d.activeTab();
      return t.panes.length === 2 ? t.activePaneId : null;
    }, 'the second pane');
    assert.notEqual(right, first);
    await d.tabMenu(tab.id, 'Split Down');
    const below = await app.waitFor(async () => {
      const t = await d.activeTab();
      return t.panes.length === 3 ? t.activePaneId : null;
    }, 'the third pane');
    assert.equal((await d.activeTab()).tree, `v[50,50](${first},h[50,50](${right},${below}))`);

    for (const pane of [first, right, below]) await d.waitForPrompt(pane);
    const ttys = [];
    for (const pane of [first, right, below]) {
      const output = await d.run(pane, "echo pane-answers; tty");
      assert.equal(output[0], "pane-answers");
      ttys.push(output[1]);
    }
    assert.equal(new Set(ttys).size, 3, `the panes share a terminal: ${ttys.join(', ')}`);
    writeFileSync('e2e/artifacts/workspace-splits.png', await app.screenshot());
  });

  test('dragging a divider changes stty size in the panes on both sides', async () => {
    const tab = await d.activeTab();
    const [left, right] = tab.panes.map((p) => p.id);
    const sizesBefore = [await d.shell('size(arguments[0])', left), await d.shell('size(arguments[0])', right)];
    const divider = `[data-testid=pane-divider][data-split-id][data-divider-index="1"][aria-orientation=vertical]`;
    // A quarter of the way down: the middle is where the right side's own divider starts.
    const { x, rect } = await d.centre(divider);
    const y = Math.round(rect[1] + rect[3] / 4);
    await d.pointer([
      { type: 'pointerMove', x, y, origin: 'viewport' },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: x - 60, y, origin: 'viewport', duration: 50 },
      { type: 'pointerMove', x: x - 160, y, origin: 'viewport', duration: 50 },
      { type: 'pointerUp', button: 0 },
    ]);
    const tree = await app.waitFor(async () => {
      const t = (await d.activeTab()).tree;
      return t.startsWith('v[50,50]') ? null : t;
    }, 'the split sizes to change');
    assert.match(tree, /^v\[(3\d|4[0-4]),(5[6-9]|6\d)\]/);
    const gridSizes = async () => [await d.shell('size(arguments[0])', left), await d.shell('size(arguments[0])', right)];
    await app.waitFor(async () => {
      const now = await gridSizes();
      return now[0].cols < sizesBefore[0].cols && now[1].cols > sizesBefore[1].cols ? now : null;
    }, 'both grids to follow the divider');
    // The grids may still be on a size from the middle of the drag: wait until they hold still.
    let settled = await gridSizes();
    await app.waitFor(async () => {
      await sleep(300);
      const now = await gridSizes();
      const still = JSON.stringify(now) === JSON.stringify(settled);
      settled = now;
      return still ? now : null;
    }, 'the grids to hold still');
    const sizesAfter = settled;
    // The sessions get the new size after a short pause.
    await sleep(400);
    assert.deepEqual(await d.run(left, 'stty size'), [`${sizesAfter[0].rows} ${sizesAfter[0].cols}`]);
    assert.deepEqual(await d.run(right, 'stty size'), [`${sizesAfter[1].rows} ${sizesAfter[1].cols}`]);
  });

  test("a hidden tab's shell keeps running", async () => {
    const tab = await d.activeTab();
    const pane = tab.activePaneId;
    await d.clickPane(pane);
    await d.type('sleep 2; echo done' + ENTER);
    await d.click('[data-testid=new-tab]');
    const other = await app.waitFor(async () => {
      const t = await d.activeTab();
      return t.id !== tab.id ? t : null;
    }, 'the new tab');
    await d.waitForPrompt(other.activePaneId, 'the new tab’s prompt');
    // While the first tab is hidden its shell finishes the command.
    await app.waitFor(async () => (await d.lines(pane)).includes('done'), 'the hidden shell to print done', 10000);
    await d.click(`[data-tab-id="${tab.id}"]`);
    await app.waitFor(async () => (await d.activeTab()).id === tab.id, 'the first tab to show');
    const screen = await d.lines(pane);
    assert.ok(screen.includes('done'));
    // The pane draws again once shown: the row of "done" carries ink in a screenshot.
    const shot = await app.screenshot();
    writeFileSync('e2e/artifacts/workspace-back-to-first-tab.png', shot);
    const png = decodePng(shot);
    const [left, top, cellWidth, cellHeight] = await app.execute(
      `const c = document.querySelector('[data-pane-box="${pane}"] canvas'); const r = c.getBoundingClientRect(); return [r.left, r.top, Number(c.dataset.cellWidth), Number(c.dataset.cellHeight)];`,
    );
    const { rows, cols } = await d.shell('size(arguments[0])', pane);
    const [width, height] = [cellWidth * cols, cellHeight * rows];
    const inkOn = (row) => {
      const [br, bg, bb] = png.at(Math.round(left + width - 2), Math.round(top + height - 2));
      let ink = 0;
      for (let y = Math.round(top + row * cellHeight); y < Math.round(top + (row + 1) * cellHeight); y++)
        for (let x = Math.round(left); x < Math.round(left + 4 * cellWidth); x++) {
          const [r, g, b] = png.at(x, y);
          if (Math.abs(r - br) + Math.abs(g - bg) + Math.abs(b - bb) > 150) ink++;
        }
      return ink;
    };
    assert.ok(inkOn(screen.lastIndexOf('done')) > 20, 'the shown tab did not draw its text');
  });

  // The webview drew `title` attributes as native tooltips that stayed over the tab menu and
  // after the tab changed; the page draws its own, which go on any press.
  test('tooltips go when the tab menu opens and when the tab changes', async () => {
    if ((await d.currentWorkspace()).tabs.length < 2) await d.click('[data-testid=new-tab]');
    const [first, second] = await app.waitFor(async () => {
      const tabs = (await d.currentWorkspace()).tabs;
      return tabs.length >= 2 ? tabs : null;
    }, 'two tabs');
    assert.equal(await app.execute('return document.querySelectorAll("[data-testid=tab-bar] [title]").length;'), 0);
    const tooltip = () => app.execute('return document.querySelector("[role=tooltip]")?.textContent ?? null;');
    const label = (id) => app.execute('return document.querySelector(`[data-tab-id="${arguments[0]}"] [data-testid=tab-label]`).textContent;', [id]);
    // Rests on a tab's label, left of its controls, until the tooltip shows.
    const hover = async (id) => {
      const at = await d.centre(`[data-tab-id="${id}"]`);
      await d.pointer([{ type: 'pointerMove', x: Math.round(at.rect[0] + 40), y: at.y, origin: 'viewport' }]);
      const text = await label(id);
      await app.waitFor(async () => (await tooltip()) === text, `the tooltip "${text}"`);
    };

    await hover(second.id);
    writeFileSync('e2e/artifacts/workspace-tab-tooltip.png', await app.screenshot());
    await d.click(`[data-tab-id="${second.id}"] button[aria-label="Tab options"]`);
    await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-testid=tab-menu]"));'), 'the tab menu');
    assert.equal(await tooltip(), null);
    writeFileSync('e2e/artifacts/workspace-tab-menu-without-tooltip.png', await app.screenshot());
    await d.type('\uE00C'); // Escape closes the menu
    await app.waitFor(() => app.execute('return !document.querySelector("[data-testid=tab-menu]");'), 'the tab menu to close');

    // Choosing the other tab and then the one shown before, which the next tests work in.
    const shown = (await d.activeTab()).id;
    for (const id of [shown === first.id ? second.id : first.id, shown]) {
      await d.pointer([{ type: 'pointerMove', x: 1, y: 300, origin: 'viewport' }]);
      await hover(id);
      await d.pointer([{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
      await app.waitFor(async () => (await d.activeTab()).id === id, 'the chosen tab to show');
      assert.equal(await tooltip(), null);
    }
  });

  test('closing a pane, a busy tab after the question, and reopening it', async () => {
    const tab = await d.activeTab();
    const panesBefore = tab.panes.length;
    await d.tabMenu(tab.id, 'Close Pane');
    await app.waitFor(async () => (await d.activeTab()).panes.length === panesBefore - 1, 'one pane fewer');

    // The second tab: into /tmp, then a long command, then its close button.
    const workspace = await d.currentWorkspace();
    const busy = workspace.tabs.find((t) => t.id !== tab.id);
    await d.click(`[data-tab-id="${busy.id}"]`);
    await d.run(busy.activePaneId, 'cd /tmp');
    await app.waitFor(async () => (await d.activeTab()).cwd === '/tmp', 'the tab to follow the folder');
    await d.clickPane(busy.activePaneId);
    await d.type('sleep 30' + ENTER);
    await app.waitFor(async () => !(await d.shell('isAtPrompt(arguments[0])', busy.activePaneId)), 'the command to start');
    await d.pointer([{ type: 'pointerMove', origin: 'viewport', ...(await d.centre(`[data-tab-id="${busy.id}"]`)) }]);
    await app.execute(`document.querySelector('[data-tab-id="${busy.id}"] button[aria-label="Close tab"]').click();`);
    const dialog = await app.waitFor(
      () => app.execute('const d = document.querySelector("[role=dialog]"); return d ? d.textContent : null;'),
      'the close question',
    );
    assert.match(dialog, /Close tab\?/);
    assert.match(dialog, /This tab has a running process that will be terminated\./);
    writeFileSync('e2e/artifacts/workspace-close-question.png', await app.screenshot());
    await d.pressButton('Close Tab');
    await app.waitFor(async () => (await d.currentWorkspace()).tabs.length === 1, 'the tab to close');

    await d.shell('operations.reopenClosedTab()');
    const reopened = await app.waitFor(async () => {
      const w = await d.currentWorkspace();
      return w.tabs.length === 2 ? w.tabs[1] : null;
    }, 'the reopened tab');
    assert.equal(reopened.cwd, '/tmp');
    await d.waitForPrompt(reopened.activePaneId);
    assert.deepEqual(await d.run(reopened.activePaneId, 'pwd'), ['/tmp']);
  });

  test('a second workspace: its own tabs, the first one kept alive, and the close question', async () => {
    const firstWorkspace = await d.currentWorkspace();
    const firstPane = (await d.activeTab()).activePaneId;
    await d.run(firstPane, 'echo still-here');
    await d.shell('operations.newWorkspace()');
    const second = await app.waitFor(async () => {
      const w = await d.currentWorkspace();
      return w.id !== firstWorkspace.id ? w : null;
    }, 'the second workspace');
    assert.equal(second.name, 'Workspace 2');
    assert.equal(second.tabs.length, 1);
    await app.waitFor(() => app.execute('return Boolean(document.querySelector("[data-testid=workspace-rail]"));'), 'the workspace rail');
    const secondPane = second.tabs[0].activePaneId;
    await d.waitForPrompt(secondPane);
    await d.run(secondPane, 'echo ws2');
    await d.type('sleep 30' + ENTER);
    await app.waitFor(async () => !(await d.shell('isAtPrompt(arguments[0])', secondPane)), 'the command to start');
    writeFileSync('e2e/artifacts/workspace-second.png', await app.screenshot());

    // Back to the first by its tile: its shell was never ended.
    await d.click(`[data-workspace-id="${firstWorkspace.id}"]`);
    await app.waitFor(async () => (await d.currentWorkspace()).id === firstWorkspace.id, 'the first workspace');
    assert.ok((await d.lines(firstPane)).includes('still-here'), 'the first workspace’s shell was restarted');
    assert.deepEqual(await d.run(firstPane, 'echo again'), ['again']);

    // The second workspace's shell is busy: a right click on its tile asks before closing.
    await d.rightClick(`[data-workspace-id="${second.id}"]`);
    const dialog = await app.waitFor(
      () => app.execute('const d = document.querySelector("[role=dialog]"); return d ? d.textContent : null;'),
      'the workspace close question',
    );
    assert.match(dialog, /Close workspace\?/);
    assert.match(dialog, /1 tab has running processes that will be terminated\./);
    await d.pressButton('Cancel');
    assert.equal((await d.layout()).workspaces.length, 2);
    await d.rightClick(`[data-workspace-id="${second.id}"]`);
    await app.waitFor(() => d.buttonWithText('Close Workspace'), 'the question again');
    await d.pressButton('Close Workspace');
    await app.waitFor(async () => (await d.layout()).workspaces.length === 1, 'the workspace to close');
  });

  test('a clean exit of the only pane of the only tab leaves a fresh terminal tab', async () => {
    let workspace = await d.currentWorkspace();
    while (workspace.tabs.length > 1) {
      await d.shell('operations.closeActiveTab()');
      const count = workspace.tabs.length;
      workspace = await app.waitFor(async () => {
        const w = await d.currentWorkspace();
        return w.tabs.length < count ? w : null;
      }, 'a tab to close');
    }
    let tab = await d.activeTab();
    while (tab.panes.length > 1) {
      await d.shell('operations.closeActivePane()');
      const count = tab.panes.length;
      tab = await app.waitFor(async () => {
        const t = await d.activeTab();
        return t.panes.length < count ? t : null;
      }, 'a pane to close');
    }
    await d.clickPane(tab.activePaneId);
    await d.type('exit' + ENTER);
    const fresh = await app.waitFor(async () => {
      const t = await d.activeTab();
      return t.id !== tab.id ? t : null;
    }, 'a fresh tab');
    assert.match(fresh.title, /^Terminal \d+$|^[^|]+$/);
    await d.waitForPrompt(fresh.activePaneId);
  });
});

describe('the stored layout', () => {
  test('quit and start again: tabs, splits, sizes and folders come back', async () => {
    let app = await startPendra();
    let d = driver(app);
    const home = app.home;
    try {
      await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
      const first = await d.activeTab();
      await d.waitForPrompt(first.activePaneId);
      await d.run(first.activePaneId, 'cd /usr');
      await d.tabMenu(first.id, 'Split Down');
      const below = await app.waitFor(async () => {
        const t = await d.activeTab();
        return t.panes.length === 2 ? t.activePaneId : null;
      }, 'the lower pane');
      await d.waitForPrompt(below);
      await d.run(below, 'cd /etc');
      const { x, y } = await d.centre('[data-testid=pane-divider][aria-orientation=horizontal]');
      await d.pointer([
        { type: 'pointerMove', x, y, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x, y: y + 80, origin: 'viewport', duration: 50 },
        { type: 'pointerUp', button: 0 },
      ]);
      await app.waitFor(async () => !(await d.activeTab()).tree.startsWith('h[50,50]'), 'the sizes to change');
      await d.click('[data-testid=new-tab]');
      const second = await app.waitFor(async () => {
        const w = await d.currentWorkspace();
        return w.tabs.length === 2 ? w.tabs[1] : null;
      }, 'the second tab');
      await d.waitForPrompt(second.activePaneId);
      await d.run(second.activePaneId, 'cd /var');
      await app.waitFor(async () => (await d.activeTab()).cwd === '/var', 'the folder to be recorded');
      const before = await d.currentWorkspace();
      // localStorage reaches the disk shortly after each write.
      await sleep(2000);
      await app.close({ keepHome: true });

      app = await startPendra({ home });
      d = driver(app);
      await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
      const after = await d.currentWorkspace();
      const shape = (w) =>
        w.tabs.map((t) => ({
          cwd: t.cwd,
          tree: t.tree.replace(/[0-9a-f-]{36}/g, 'P'),
          folders: t.panes.map((p) => p.cwd),
          activePane: t.panes.findIndex((p) => p.id === t.activePaneId),
        }));
      assert.deepEqual(shape(after), shape(before));
      assert.equal(after.tabs.findIndex((t) => t.id === after.activeTabId), 1);
      assert.deepEqual(after.tabs[0].panes.map((p) => p.cwd), ['/usr', '/etc']);
      // Each restored pane starts its shell in its stored folder.
      const [upper, lower] = after.tabs[0].panes.map((p) => p.id);
      await d.click(`[data-tab-id="${after.tabs[0].id}"]`);
      await d.waitForPrompt(upper);
      await d.waitForPrompt(lower);
      assert.deepEqual(await d.run(upper, 'pwd'), ['/usr']);
      assert.deepEqual(await d.run(lower, 'pwd'), ['/etc']);
      writeFileSync('e2e/artifacts/workspace-restored.png', await app.screenshot());
    } finally {
      await app.close();
    }
  });

  test('a damaged stored layout starts with the default layout and keeps the rejected text', async () => {
    let app = await startPendra();
    const home = app.home;
    try {
      let d = driver(app);
      await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the workspace shell', 30000);
      const pane = (await d.activeTab()).activePaneId;
      await d.waitForPrompt(pane);
      await app.waitFor(async () => (await d.activeTab()).cwd !== null, 'the first folder report');
      // Once the activity flag of the first output has gone off (1.4 s), the shell is idle and
      // nothing writes the layout again before the restart.
      await sleep(2500);
      const damaged = '{"workspaces":[{"tabs":[{"kind":"terminal","tree":{"kind":"split"';
      await app.execute('localStorage.setItem("pendra-tab-state-v1", arguments[0]);', [damaged]);
      await sleep(2000);
      await app.close({ keepHome: true });

      app = await startPendra({ home });
      d = driver(app);
      await app.waitFor(() => app.execute('return Boolean(window.__pendraShell);'), 'the shell again', 30000);
      const state = await d.layout();
      assert.equal(state.workspaces.length, 1);
      assert.equal(state.workspaces[0].name, 'Default');
      assert.equal(state.workspaces[0].tabs.length, 1);
      assert.equal(state.workspaces[0].tabs[0].panes.length, 1);
      assert.equal(await app.execute('return localStorage.getItem("pendra-tab-state-v1-rejected");'), damaged);
      await d.waitForPrompt(state.workspaces[0].tabs[0].activePaneId);
      // The default layout replaces the damaged text once the window is ready.
      await app.waitFor(
        () => app.execute('try { return JSON.parse(localStorage.getItem("pendra-tab-state-v1")).workspaces.length === 1; } catch { return false; }'),
        'the default layout to be stored',
      );
    } finally {
      await app.close();
    }
  });
});
