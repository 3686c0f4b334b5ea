import { describe, expect, it } from 'vitest';
import type { IdMaker } from './ids';
import { findPane, listPanes } from './paneTree';
import {
  cycleTab,
  duplicateTab,
  moveTab,
  newTab,
  openFileTab,
  openFolderTab,
  placeInNewTab,
  renameTab,
  reorderTabs,
  reopenClosedTab,
  runInNewTab,
  selectTab,
  showTerminal,
  toggleOrchestration,
} from './tabOperations';
import { deepFreeze, idSequence, shape } from './testTrees';
import {
  currentTab,
  currentWorkspace,
  initialWindowState,
  newWorkspace,
  type WindowState,
} from './windowState';
import { findWindowStateProblem } from './windowStateCheck';

/** Current workspace's tabs by display name, the active one marked with "*". */
const tabs = (state: WindowState) => {
  const workspace = currentWorkspace(state);
  return workspace.tabs.map(
    (t) => `${t.id === workspace.activeTabId ? '*' : ''}${t.customTitle ?? t.title}`,
  );
};
const tabId = (state: WindowState, title: string) =>
  currentWorkspace(state).tabs.find((t) => t.title === title)?.id ?? 'missing';

/** Terminal 1 .. Terminal n, the first one active. */
function terminals(n: number, makeId: IdMaker = idSequence()): WindowState {
  let state = initialWindowState(undefined, makeId);
  for (let i = 1; i < n; i++) state = runInNewTab(state, 'true', undefined, makeId);
  return selectTab(state, tabId(state, 'Terminal 1'));
}

describe('making tabs', () => {
  it('puts a new tab right after the active one, numbered on from the window counter', () => {
    const makeId = idSequence();
    const state = newTab(terminals(3, makeId), '/home/me', makeId);
    expect(tabs(state)).toEqual(['Terminal 1', '*Terminal 4', 'Terminal 2', 'Terminal 3']);
    expect(currentTab(state).cwd).toBe('/home/me');
    expect(listPanes(currentTab(state).paneTree)).toEqual([
      { id: currentTab(state).activePaneId, title: 'Terminal 4', cwd: '/home/me' },
    ]);
  });

  it('runs a command in a new tab at the end', () => {
    const state = runInNewTab(terminals(2), 'npm test', '/p', idSequence('r'));
    expect(tabs(state)).toEqual(['Terminal 1', 'Terminal 2', '*Terminal 3']);
    const tab = currentTab(state);
    expect(findPane(tab.paneTree, tab.activePaneId)).toMatchObject({
      cwd: '/p',
      pendingCommand: 'npm test',
    });
  });

  it('places a command on the prompt of a new tab at the end, to be run by the user', () => {
    const state = placeInNewTab(terminals(2), 'npm test', '/p', idSequence('r'));
    expect(tabs(state)).toEqual(['Terminal 1', 'Terminal 2', '*Terminal 3']);
    const pane = findPane(currentTab(state).paneTree, currentTab(state).activePaneId);
    expect(pane).toMatchObject({ cwd: '/p', promptText: 'npm test' });
    expect(pane?.pendingCommand).toBeUndefined();
  });

  it('duplicates a terminal tab after itself, in the reported folder or else its own', () => {
    const makeId = idSequence();
    let state = newTab(initialWindowState(undefined, makeId), '/work', makeId); // Terminal 2 in /work
    state = selectTab(state, tabId(state, 'Terminal 1'));
    const first = duplicateTab(state, tabId(state, 'Terminal 2'), undefined, makeId);
    expect(tabs(first)).toEqual(['Terminal 1', 'Terminal 2', '*Terminal 3']);
    expect(currentTab(first).cwd).toBe('/work');
    expect(currentTab(duplicateTab(state, tabId(state, 'Terminal 2'), '/tmp', makeId)).cwd).toBe(
      '/tmp',
    );
  });

  it('does not duplicate editor or orchestration tabs', () => {
    const makeId = idSequence();
    const withEditor = openFileTab(terminals(1, makeId), '/p/src/a.ts', makeId);
    expect(duplicateTab(withEditor, currentTab(withEditor).id, undefined, makeId)).toBe(withEditor);
  });

  it('opens a file as a file tree beside an active editor', () => {
    const state = openFileTab(terminals(1), '/p/src/a.ts', idSequence('e'));
    const tab = currentTab(state);
    expect(tabs(state)).toEqual(['Terminal 1', '*a.ts']);
    expect(tab).toMatchObject({ kind: 'editor', cwd: '/p/src' });
    expect(shape(tab.paneTree).replace(/e\d+/g, '#')).toBe('v[22,78](#,#)');
    const [tree, editor] = listPanes(tab.paneTree);
    expect(tree).toMatchObject({ title: 'Files', treeSeed: '/p/src/a.ts', cwd: '/p/src' });
    expect(editor).toMatchObject({
      id: tab.activePaneId,
      title: 'a.ts',
      filePath: '/p/src/a.ts',
      cwd: '/p/src',
    });
  });

  it('opens a folder as a file tree rooted exactly there', () => {
    const tab = currentTab(openFolderTab(terminals(1), '/p/src', idSequence('f')));
    expect(tab).toMatchObject({ kind: 'editor', title: 'src', cwd: '/p/src' });
    expect(listPanes(tab.paneTree)).toMatchObject([
      { title: 'Files', treeSeed: '/p/src', treeExact: true },
    ]);
  });
});

describe('changing tabs', () => {
  it('renames with a trimmed name; a blank name brings the automatic title back', () => {
    const state = terminals(2);
    const id = tabId(state, 'Terminal 2');
    const named = renameTab(state, id, '  server ');
    expect(tabs(named)).toEqual(['*Terminal 1', 'server']);
    const cleared = renameTab(named, id, '   ');
    expect(tabs(cleared)).toEqual(['*Terminal 1', 'Terminal 2']);
    expect('customTitle' in (currentWorkspace(cleared).tabs[1] ?? {})).toBe(false);
  });

  const reorderCases: { from: number; to: number; want: string[] }[] = [
    { from: 0, to: 2, want: ['2', '3', '1', '4'] },
    { from: 3, to: 0, want: ['4', '1', '2', '3'] },
    { from: 1, to: 99, want: ['1', '3', '4', '2'] },
    { from: 1, to: 1, want: ['1', '2', '3', '4'] },
    { from: 7, to: 0, want: ['1', '2', '3', '4'] },
  ];
  it.each(reorderCases)('reorders from $from to $to', ({ from, to, want }) => {
    const state = reorderTabs(terminals(4), from, to);
    expect(currentWorkspace(state).tabs.map((t) => t.title.replace('Terminal ', ''))).toEqual(want);
  });

  it('cycles with wrap-around and not with a single tab', () => {
    const state = terminals(3);
    expect(tabs(cycleTab(state, -1))).toEqual(['Terminal 1', 'Terminal 2', '*Terminal 3']);
    expect(tabs(cycleTab(cycleTab(cycleTab(state, 1), 1), 1))).toEqual([
      '*Terminal 1',
      'Terminal 2',
      'Terminal 3',
    ]);
    const single = terminals(1);
    expect(cycleTab(single, 1)).toBe(single);
  });

  it('toggles to the orchestration tab and back to the first terminal tab, making each once', () => {
    const makeId = idSequence();
    const state = terminals(3, makeId);
    const onThird = selectTab(state, tabId(state, 'Terminal 3'));
    const there = toggleOrchestration(onThird, makeId);
    expect(tabs(there)).toEqual(['Terminal 1', 'Terminal 2', 'Terminal 3', '*Agents']);
    const back = toggleOrchestration(there, makeId);
    expect(tabs(back)).toEqual(['*Terminal 1', 'Terminal 2', 'Terminal 3', 'Agents']);
    expect(tabs(toggleOrchestration(back, makeId))).toEqual([
      'Terminal 1',
      'Terminal 2',
      'Terminal 3',
      '*Agents',
    ]);
  });

  it('makes a terminal tab when there is none to show', () => {
    const makeId = idSequence();
    const files = openFolderTab(initialWindowState(undefined, makeId), '/p', makeId);
    const onlyFiles = {
      ...files,
      workspaces: files.workspaces.map((w) => ({ ...w, tabs: w.tabs.slice(1) })),
    };
    expect(tabs(showTerminal(onlyFiles, makeId))).toEqual(['p', '*Terminal 2']);
  });

  it('moves a tab past tabs of other kinds to trade places with the nearest terminal tab', () => {
    const makeId = idSequence();
    let state = openFolderTab(terminals(1, makeId), '/p', makeId); // Terminal 1, p
    state = runInNewTab(state, 'true', undefined, makeId); // Terminal 2
    state = toggleOrchestration(state, makeId); // Agents
    const order = (s: WindowState) => currentWorkspace(s).tabs.map((t) => t.title);
    expect(order(moveTab(state, tabId(state, 'Terminal 2'), 'left'))).toEqual([
      'Terminal 2',
      'p',
      'Terminal 1',
      'Agents',
    ]);
    expect(moveTab(state, tabId(state, 'Terminal 1'), 'left')).toBe(state);
    expect(moveTab(state, tabId(state, 'Terminal 2'), 'right')).toBe(state);
    expect(moveTab(state, tabId(state, 'Agents'), 'left')).toBe(state);
  });

  it('ignores tabs of a workspace that is not current', () => {
    const makeId = idSequence();
    const start = initialWindowState(undefined, makeId);
    const elsewhere = currentTab(start).id;
    const state = newWorkspace(start, makeId);
    expect(selectTab(state, elsewhere)).toBe(state);
    expect(renameTab(state, elsewhere, 'x')).toBe(state);
    expect(duplicateTab(state, elsewhere, undefined, makeId)).toBe(state);
  });
});

describe('records are never changed in place', () => {
  const operations: [string, (s: WindowState) => WindowState][] = [
    ['newTab', (s) => newTab(s, '/x')],
    ['runInNewTab', (s) => runInNewTab(s, 'ls')],
    ['duplicateTab', (s) => duplicateTab(s, tabId(s, 'Terminal 2'))],
    ['renameTab', (s) => renameTab(s, tabId(s, 'Terminal 2'), 'x')],
    ['reorderTabs', (s) => reorderTabs(s, 0, 2)],
    ['cycleTab', (s) => cycleTab(s, 1)],
    ['toggleOrchestration', (s) => toggleOrchestration(s)],
    ['openFileTab', (s) => openFileTab(s, '/a/b.ts')],
    ['moveTab', (s) => moveTab(s, tabId(s, 'Terminal 3'), 'left')],
    ['reopenClosedTab', (s) => reopenClosedTab({ ...s, closedTabs: [{ cwd: '/old' }] })],
  ];
  it.each(operations)(
    '%s leaves a frozen state intact and keeps the invariants',
    (_, operation) => {
      const before = deepFreeze(terminals(3));
      const snapshot = JSON.stringify(before);
      const after = operation(before);
      expect(after).not.toBe(before);
      expect(JSON.stringify(before)).toBe(snapshot);
      expect(findWindowStateProblem(after)).toBeUndefined();
    },
  );
});
