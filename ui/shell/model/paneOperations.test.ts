import { describe, expect, it } from 'vitest';
import { findPane, listPanes, type PaneTree } from './paneTree';
import {
  activatePane,
  activePaneIdOf,
  cyclePane,
  focusPaneInDirection,
  removeActivePane,
  removeExitedPane,
  resizeSplit,
  setPaneCwd,
  setPaneTitle,
  splitActivePane,
  splitTab,
  tabHoldingPane,
  unsavedPaneToClose,
} from './paneOperations';
import type { Tab } from './tab';
import { newTab, selectTab, showOrchestration, updateTab } from './tabOperations';
import { deepFreeze, h, idSequence, leaf, shape, v } from './testTrees';
import {
  currentTab,
  currentWorkspace,
  initialWindowState,
  newWorkspace,
  selectWorkspace,
  type WindowState,
} from './windowState';
import { findWindowStateProblem } from './windowStateCheck';

/** A window whose one tab holds `tree` with `active` as its active pane. */
function withTree(tree: PaneTree, active: string, fields: Partial<Tab> = {}): WindowState {
  const state = initialWindowState(undefined, idSequence('w'));
  return deepFreeze(
    updateTab(state, currentTab(state).id, (tab) => ({
      ...tab,
      ...fields,
      paneTree: tree,
      activePaneId: active,
    })),
  );
}

const active = (state: WindowState) => currentTab(state).activePaneId;
const tree = (state: WindowState) => shape(currentTab(state).paneTree);

describe('splitting the active pane', () => {
  it.each([
    // [tree, active, direction, expected shape]
    [() => leaf('A'), 'A', 'vertical', 'v[50,50](A,n1)'],
    [() => leaf('A'), 'A', 'horizontal', 'h[50,50](A,n1)'],
    [() => v([30, 70], leaf('A'), leaf('B')), 'A', 'vertical', 'v[15,15,70](A,n1,B)'],
    [() => v([30, 70], leaf('A'), leaf('B')), 'A', 'horizontal', 'v[30,70](h[50,50](A,n1),B)'],
    [() => v([30, 70], leaf('A'), leaf('B')), 'B', 'vertical', 'v[30,35,35](A,B,n1)'],
  ] as const)(
    '%#: splits the active pane and activates the new one',
    (make, from, direction, expected) => {
      const state = splitActivePane(withTree(make(), from), direction, undefined, idSequence('n'));
      expect(tree(state)).toBe(expected);
      expect(active(state)).toBe('n1');
      expect(findWindowStateProblem(state)).toBeUndefined();
    },
  );

  it('starts the new shell in the folder the active pane reports, titled with its name', () => {
    const state = splitActivePane(
      withTree(leaf('A', { title: 'Terminal 1', cwd: '/home/me/proj' }), 'A'),
      'vertical',
      '/home/me/proj',
      idSequence('n'),
    );
    expect(findPane(currentTab(state).paneTree, 'n1')).toEqual({
      id: 'n1',
      title: 'proj',
      cwd: '/home/me/proj',
    });
    expect(currentTab(state).title).toBe('Terminal 1 | proj');
  });

  it('titles a new pane "Terminal" without a folder', () => {
    const state = splitActivePane(withTree(leaf('A'), 'A'), 'vertical', undefined, idSequence('n'));
    expect(findPane(currentTab(state).paneTree, 'n1')).toEqual({ id: 'n1', title: 'Terminal' });
  });

  it('does nothing on the orchestration tab, and splitTab only splits terminal tabs', () => {
    const makeId = idSequence('o');
    const orchestration = showOrchestration(withTree(leaf('A'), 'A'), makeId);
    expect(splitActivePane(orchestration, 'vertical', undefined, makeId)).toBe(orchestration);
    const orchestrationTab = currentTab(orchestration).id;
    expect(splitTab(orchestration, orchestrationTab, 'vertical', undefined, makeId)).toBe(
      orchestration,
    );
    const editor = withTree(leaf('E', { filePath: '/a.txt' }), 'E', { kind: 'editor' });
    expect(splitTab(editor, currentTab(editor).id, 'vertical')).toBe(editor);
  });

  it('splitTab also selects the tab it splits', () => {
    const makeId = idSequence('s');
    const base = withTree(leaf('A'), 'A');
    const firstTab = currentTab(base).id;
    const other = newTab(base, undefined, makeId);
    const state = splitTab(other, firstTab, 'horizontal', undefined, makeId);
    expect(currentTab(state).id).toBe(firstTab);
    expect(tree(state)).toMatch(/^h\[50,50\]\(A,s\d+\)$/);
  });
});

describe('removing the active pane', () => {
  it.each([
    // [tree, active, expected shape, next active]
    [() => v([25, 50, 25], leaf('A'), leaf('B'), leaf('C')), 'B', 'v[50,50](A,C)', 'C'],
    [() => v([20, 30, 50], leaf('A'), leaf('B'), leaf('C')), 'C', 'v[40,60](A,B)', 'B'],
    [() => v([40, 60], leaf('A'), h([50, 50], leaf('B'), leaf('C'))), 'C', 'v[40,60](A,B)', 'B'],
    [() => h([50, 50], v([50, 50], leaf('A'), leaf('B')), leaf('C')), 'C', 'v[50,50](A,B)', 'A'],
  ] as const)(
    '%#: redistributes sizes and activates the pane beside it',
    (make, from, expected, next) => {
      const { state, outcome } = removeActivePane(withTree(make(), from), currentTabId(make, from));
      expect(outcome).toEqual({ kind: 'removed', paneId: from });
      expect(tree(state)).toBe(expected);
      expect(active(state)).toBe(next);
      expect(currentTab(state).title).toBe(
        listPanes(currentTab(state).paneTree)
          .map((p) => p.id)
          .join(' | '),
      );
    },
  );

  it("hands a tab's only pane back to the tab's close", () => {
    const state = withTree(leaf('A'), 'A');
    const tabId = currentTab(state).id;
    expect(removeActivePane(state, tabId)).toEqual({
      state,
      outcome: { kind: 'close-tab', tabId },
    });
    expect(removeActivePane(state, 'nope')).toEqual({ state, outcome: { kind: 'none' } });
  });
});

function currentTabId(make: () => PaneTree, from: string): string {
  return currentTab(withTree(make(), from)).id;
}

describe('moving between panes', () => {
  const grid = () => v([50, 50], leaf('A'), h([50, 50], leaf('B'), leaf('C')));
  it.each([
    ['A', 'right', 'B'],
    ['C', 'left', 'A'],
    ['B', 'down', 'C'],
    ['C', 'up', 'B'],
    ['A', 'left', 'A'],
    ['B', 'right', 'B'],
  ] as const)('from %s %s lands on %s', (from, side, to) => {
    const start = withTree(grid(), from);
    const moved = focusPaneInDirection(start, side);
    expect(active(moved)).toBe(to);
    if (from === to) expect(moved).toBe(start);
  });

  it.each([
    ['A', 1, 'B'],
    ['C', 1, 'A'],
    ['A', -1, 'C'],
  ] as const)('cycling from %s by %i lands on %s', (from, step, to) => {
    expect(active(cyclePane(withTree(grid(), from), step))).toBe(to);
  });

  it('cycles nothing with one pane', () => {
    const state = withTree(leaf('A'), 'A');
    expect(cyclePane(state, 1)).toBe(state);
  });

  it('activatePane selects the tab and the pane, and ignores panes of other tabs', () => {
    const makeId = idSequence('x');
    const base = withTree(v([50, 50], leaf('A'), leaf('B')), 'A');
    const first = currentTab(base).id;
    const other = newTab(base, undefined, makeId);
    const state = activatePane(other, first, 'B');
    expect(currentTab(state).id).toBe(first);
    expect(active(state)).toBe('B');
    expect(activatePane(other, currentTab(other).id, 'B')).toBe(other);
  });
});

describe('resizeSplit', () => {
  it('stores the sizes of one split and leaves the others', () => {
    const inner = h([50, 50], leaf('B'), leaf('C'));
    const state = resizeSplit(
      withTree(v([50, 50], leaf('A'), inner), 'A'),
      currentTabId(() => leaf('A'), 'A'),
      inner.id,
      [30, 70],
    );
    expect(tree(state)).toBe('v[50,50](A,h[30,70](B,C))');
  });
});

describe('removeExitedPane', () => {
  it('keeps the active pane unless it exited, and the tab folder follows the active pane', () => {
    const start = withTree(v([50, 50], leaf('A', { cwd: '/a' }), leaf('B', { cwd: '/b' })), 'A', {
      cwd: '/a',
    });
    const tabId = currentTab(start).id;
    const otherGone = removeExitedPane(start, tabId, 'B');
    expect(tree(otherGone)).toBe('A');
    expect(active(otherGone)).toBe('A');
    const activeGone = removeExitedPane(start, tabId, 'A');
    expect(active(activeGone)).toBe('B');
    expect(currentTab(activeGone).cwd).toBe('/b');
    expect(currentTab(activeGone).title).toBe('/b'.slice(1) + ' \u2014 B');
  });

  it("replaces the workspace's only tab by a fresh terminal tab", () => {
    const start = withTree(leaf('A'), 'A');
    const state = removeExitedPane(start, currentTab(start).id, 'A', idSequence('f'));
    const workspace = currentWorkspace(state);
    expect(workspace.tabs).toHaveLength(1);
    expect(workspace.tabs[0]?.title).toBe('Terminal 2');
    expect(workspace.activeTabId).toBe(workspace.tabs[0]?.id);
  });

  it('removes a tab left without panes, without a reopen entry, selecting the one in its place', () => {
    const makeId = idSequence('t');
    let state = withTree(leaf('A'), 'A');
    const first = currentTab(state).id;
    state = newTab(state, undefined, makeId);
    state = newTab(state, undefined, makeId);
    state = selectTab(state, currentWorkspace(state).tabs[1]!.id);
    const second = currentTab(state);
    const after = removeExitedPane(state, second.id, second.activePaneId);
    expect(currentWorkspace(after).tabs.map((t) => t.title)).toEqual(['Terminal 1', 'Terminal 3']);
    expect(currentTab(after).title).toBe('Terminal 3');
    expect(after.closedTabs).toEqual([]);
    expect(removeExitedPane(after, first, 'missing')).toBe(after);
  });

  it("applies to a hidden workspace's tab, whose panes keep running", () => {
    const makeId = idSequence('h');
    const start = withTree(v([50, 50], leaf('A'), leaf('B')), 'A');
    const hiddenTab = currentTab(start).id;
    const state = newWorkspace(start, makeId);
    const after = removeExitedPane(state, hiddenTab, 'B');
    expect(after.activeWorkspaceId).toBe(state.activeWorkspaceId);
    expect(shape(tabHoldingPane(after, 'A')?.paneTree)).toBe('A');
  });
});

describe('titles and folders reported by panes', () => {
  it.each([
    // [title, previous cwd, new cwd, expected pane title]
    ['Terminal 2', undefined, '/tmp', 'tmp'],
    ['vim', undefined, '/tmp', 'vim'],
    ['proj', '/home/me/proj', '/srv/web', 'web'],
    ['projects', '/home/me/proj', '/srv/web', 'projects'],
  ] as const)(
    'a pane titled %s in %s moving to %s is titled %s',
    (title, before, folder, expected) => {
      const start = withTree(
        leaf('A', before === undefined ? { title } : { title, cwd: before }),
        'A',
      );
      const state = setPaneCwd(start, currentTab(start).id, 'A', folder);
      const pane = findPane(currentTab(state).paneTree, 'A');
      expect(pane).toMatchObject({ title: expected, cwd: folder });
      expect(currentTab(state).cwd).toBe(folder);
    },
  );

  it("takes the tab's folder from its active pane, and renews the title even with steadyTabs", () => {
    const start = withTree(
      v(
        [50, 50],
        leaf('A', { title: 'Terminal 1', cwd: '/a' }),
        leaf('B', { title: 'Terminal', cwd: '/b' }),
      ),
      'A',
      { cwd: '/a', title: 'stale' },
    );
    const state = setPaneCwd(start, currentTab(start).id, 'B', '/c');
    expect(currentTab(state).cwd).toBe('/a');
    expect(currentTab(state).title).toBe('Terminal 1 | c \u2014 Terminal');
  });

  it('follows a window title unless steadyTabs is on', () => {
    const start = withTree(v([50, 50], leaf('A'), leaf('B')), 'A', { title: 'old' });
    const tabId = currentTab(start).id;
    expect(currentTab(setPaneTitle(start, tabId, 'B', 'vim', false)).title).toBe('A | vim');
    const steady = setPaneTitle(start, tabId, 'B', 'vim', true);
    expect(currentTab(steady).title).toBe('old');
    expect(findPane(currentTab(steady).paneTree, 'B')?.title).toBe('vim');
    expect(setPaneTitle(start, tabId, 'Z', 'vim', false)).toBe(start);
  });

  it('reaches the tab of a workspace that is not current', () => {
    const start = withTree(leaf('A', { title: 'Terminal 1' }), 'A');
    const tabId = currentTab(start).id;
    const away = newWorkspace(start, idSequence('q'));
    const state = setPaneCwd(away, tabId, 'A', '/srv');
    const back = selectWorkspace(state, start.activeWorkspaceId);
    expect(currentTab(back).title).toBe('srv');
    expect(activePaneIdOf(currentTab(back))).toBe('A');
  });
});

describe('closing an editor pane with unsaved changes', () => {
  const tree = () => v([50, 50], leaf('T'), leaf('E', { filePath: '/p/a.txt' }));
  it.each([
    // [active pane, dirty panes, asks about]
    ['E', ['E'], 'E'],
    ['E', [], undefined],
    ['T', ['E'], undefined],
  ])('closing %s with %j unsaved asks about %s', (activeId, dirty, asked) => {
    const state = withTree(tree(), activeId);
    expect(unsavedPaneToClose(state, currentTab(state).id, new Set(dirty))?.id).toBe(asked);
  });

  it("leaves a tab's only pane to the tab's own question", () => {
    const state = withTree(leaf('E', { filePath: '/p/a.txt' }), 'E');
    expect(unsavedPaneToClose(state, currentTab(state).id, new Set(['E']))).toBeUndefined();
  });
});
