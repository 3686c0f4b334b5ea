import { describe, expect, it, vi } from 'vitest';
import { createPane } from './pane';
import { listPanes, splitPane, type PaneTree } from './paneTree';
import { newTab, openFileTab, renameTab, toggleOrchestration, updateTab } from './tabOperations';
import {
  loadTabState,
  rejectedTabStateKey,
  saveTabState,
  tabStateKey,
  type KeyValueStore,
  type ReportDiagnostic,
} from './tabStateStorage';
import { idSequence } from './testTrees';
import {
  currentTab,
  currentWorkspace,
  initialWindowState,
  newWorkspace,
  type WindowState,
} from './windowState';
import { findWindowStateProblem } from './windowStateCheck';

function memoryStore(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const store: KeyValueStore & { data: Map<string, string> } = {
    data,
    getItem: vi.fn((key: string) => data.get(key) ?? null),
    setItem: vi.fn((key: string, value: string) => void data.set(key, value)),
  };
  return store;
}

function load(text: string | undefined, windowLabel = 'main') {
  const store = memoryStore(text === undefined ? {} : { [tabStateKey]: text });
  const notes: Parameters<ReportDiagnostic>[] = [];
  const restored = loadTabState({
    windowLabel,
    storage: () => store,
    makeId: idSequence('r'),
    reportDiagnostic: (...note) => notes.push(note),
  });
  return { restored, notes, store };
}

/** What a user sees of a window, without ids: the thing a save and load must keep. */
function view(state: Pick<WindowState, 'workspaces' | 'activeWorkspaceId'>) {
  const tree = (node: PaneTree): unknown =>
    node.kind === 'leaf'
      ? { ...node.pane, id: undefined, pendingCommand: undefined }
      : { direction: node.direction, sizes: node.sizes, children: node.children.map(tree) };
  return {
    current: state.workspaces.findIndex((w) => w.id === state.activeWorkspaceId),
    workspaces: state.workspaces.map((w) => ({
      id: w.id,
      name: w.name,
      active: w.tabs.findIndex((t) => t.id === w.activeTabId),
      tabs: w.tabs.map((t) => ({
        kind: t.kind,
        title: t.title,
        customTitle: t.customTitle,
        cwd: t.cwd,
        tree: tree(t.paneTree),
        activePane: listPanes(t.paneTree).findIndex((p) => p.id === t.activePaneId),
      })),
    })),
  };
}

function savedText(state: WindowState): string {
  const store = memoryStore();
  saveTabState(
    { windowLabel: 'main', storage: () => store },
    state.workspaces,
    state.activeWorkspaceId,
  );
  return store.data.get(tabStateKey) ?? '';
}

/** Two workspaces with terminal, editor and orchestration tabs and a split, the first current. */
function sampleWindow(): WindowState {
  const makeId = idSequence('s');
  let state = initialWindowState(undefined, makeId);
  state = newTab(state, '/home/me/api', makeId);
  const tab = currentTab(state);
  state = updateTab(state, tab.id, (t) => ({
    ...t,
    paneTree: splitPane(
      t.paneTree,
      t.activePaneId,
      'horizontal',
      { ...createPane('/tmp', 'logs', makeId), pendingCommand: 'tail -f x' },
      makeId,
    ),
    needsAttention: true,
  }));
  state = renameTab(state, tab.id, 'api');
  state = openFileTab(state, '/home/me/api/main.go', makeId);
  state = toggleOrchestration(state, makeId);
  const first = state.activeWorkspaceId;
  state = newWorkspace(state, makeId);
  return { ...state, activeWorkspaceId: first };
}

describe('saving and loading the layout', () => {
  it('gives back the same workspaces, tabs, trees and selections with fresh tab, pane and split ids', () => {
    const state = sampleWindow();
    const { restored } = load(savedText(state));
    if (restored === undefined) throw new Error('nothing restored');
    expect(view(restored)).toEqual(view(state));
    expect(findWindowStateProblem({ ...restored, closedTabs: [] })).toBeUndefined();
    const oldTabIds = new Set(state.workspaces.flatMap((w) => w.tabs.map((t) => t.id)));
    expect(restored.workspaces.flatMap((w) => w.tabs).some((t) => oldTabIds.has(t.id))).toBe(false);
  });

  it('stores workspace ids but no tab, pane or split ids, no pending commands and no flags', () => {
    const state = sampleWindow();
    const text = savedText(state);
    const nodeIds = (tree: PaneTree): string[] =>
      tree.kind === 'leaf' ? [tree.pane.id] : [tree.id, ...tree.children.flatMap(nodeIds)];
    const ids = state.workspaces.flatMap((w) =>
      w.tabs.flatMap((t) => [t.id, ...nodeIds(t.paneTree)]),
    );
    expect(ids.filter((id) => text.includes(`"${id}"`))).toEqual([]);
    expect(text).not.toMatch(/needsAttention|pendingCommand|tail -f/);
    const stored = JSON.parse(text) as { workspaces: { id: string }[] };
    expect(stored.workspaces.map((w) => w.id)).toEqual(state.workspaces.map((w) => w.id));
  });

  it('numbers new tabs and workspaces on from the restored ones, whatever their titles say', () => {
    const stored = {
      activeWorkspaceIndex: 1,
      workspaces: [
        {
          id: 'w1',
          name: 'one',
          activeTabIndex: 0,
          tabs: [{ kind: 'terminal', title: 'vim', tree: { kind: 'leaf', pane: {} } }],
        },
        {
          id: 'w2',
          name: 'two',
          activeTabIndex: 0,
          tabs: [
            { kind: 'terminal', title: 'Terminal 7', tree: { kind: 'leaf', pane: {} } },
            { kind: 'editor', title: 'a.ts', tree: { kind: 'leaf', pane: { filePath: '/a.ts' } } },
            { kind: 'terminal', title: '', tree: { kind: 'leaf', pane: {} } },
          ],
        },
      ],
    };
    const { restored } = load(JSON.stringify(stored));
    const state = initialWindowState(restored);
    expect(currentWorkspace(state).name).toBe('two');
    expect(currentTab(newTab(state)).title).toBe('Terminal 4');
    expect(currentWorkspace(newWorkspace(state)).name).toBe('Workspace 3');
  });
});

describe('windows other than the main one', () => {
  it('never read or write the stored layout', () => {
    const store = memoryStore({ [tabStateKey]: savedText(sampleWindow()) });
    const env = { windowLabel: 'main-1712345678-0', storage: () => store };
    expect(loadTabState(env)).toBeUndefined();
    const state = newTab(initialWindowState());
    saveTabState(env, state.workspaces, state.activeWorkspaceId);
    expect(store.getItem).not.toHaveBeenCalled();
    expect(store.setItem).not.toHaveBeenCalled();
  });
});

describe('an unusable stored layout', () => {
  const split = (children: unknown[], sizes: unknown, direction: unknown = 'vertical') => ({
    kind: 'split',
    direction,
    children,
    sizes,
  });
  const okLeaf = { kind: 'leaf', pane: { title: 'a' } };
  const withTree = (tree: unknown) =>
    JSON.stringify({
      workspaces: [{ id: 'w', name: 'n', tabs: [{ kind: 'terminal', title: 't', tree }] }],
    });
  const deep = (depth: number) =>
    `${'{"kind":"split","direction":"vertical","sizes":[50,50],"children":[{"kind":"leaf","pane":{}},'.repeat(depth)}{"kind":"leaf","pane":{}}${']}'.repeat(depth)}`;

  const cases: { name: string; text: string; where: RegExp }[] = [
    { name: 'not JSON', text: '{"workspaces": [', where: /JSON/ },
    { name: 'a number', text: '42', where: /stored layout: expected an object/ },
    { name: 'null', text: 'null', where: /stored layout: expected an object/ },
    { name: 'a list', text: '[]', where: /stored layout: expected an object/ },
    {
      name: 'workspaces not a list',
      text: '{"workspaces":"all"}',
      where: /workspaces: expected a list/,
    },
    {
      name: 'a split of one child',
      text: withTree(split([okLeaf], [100])),
      where: /tree\.children: a split needs/,
    },
    {
      name: 'one size too few',
      text: withTree(split([okLeaf, okLeaf, okLeaf], [50, 50])),
      where: /tree\.sizes: expected 3 sizes/,
    },
    {
      name: 'a negative size',
      text: withTree(split([okLeaf, okLeaf], [-10, 110])),
      where: /tree\.sizes/,
    },
    {
      name: 'sizes as text',
      text: withTree(split([okLeaf, okLeaf], ['50', '50'])),
      where: /tree\.sizes/,
    },
    {
      name: 'an unknown direction',
      text: withTree(split([okLeaf, okLeaf], [50, 50], 'diagonal')),
      where: /tree\.direction: unknown split direction/,
    },
    {
      name: 'a leaf without pane',
      text: withTree({ kind: 'leaf' }),
      where: /tree\.pane: expected an object/,
    },
    {
      name: 'a pane title that is a number',
      text: withTree({ kind: 'leaf', pane: { title: 3 } }),
      where: /tree\.pane\.title: expected text/,
    },
    {
      name: 'a node of unknown kind',
      text: withTree({ kind: 'window' }),
      where: /tree\.kind: expected "leaf" or "split"/,
    },
    {
      name: 'a bad node deep inside',
      text: withTree(split([okLeaf, split([okLeaf, 'x'], [50, 50])], [50, 50])),
      where: /tree\.children\[1\]\.children\[1\]: expected an object/,
    },
    {
      name: 'an unknown tab kind',
      text: JSON.stringify({ workspaces: [{ tabs: [{ kind: 'browser', tree: okLeaf }] }] }),
      where: /tabs\[0\]\.kind: unknown tab kind/,
    },
    {
      name: 'a workspace id used twice',
      text: JSON.stringify({
        workspaces: [
          { id: 'a', tabs: [{ tree: okLeaf }] },
          { id: 'a', tabs: [{ tree: okLeaf }] },
        ],
      }),
      where: /workspaces\[1\]\.id: id a is used/,
    },
    {
      name: 'an index that is text',
      text: JSON.stringify({ workspaces: [{ tabs: [{ tree: okLeaf }], activeTabIndex: '1' }] }),
      where: /activeTabIndex: expected a number/,
    },
    // A value of 20,000 tabs was restored whole and kept starting shells until the page
    // stopped answering.
    {
      name: 'more tabs than a layout may hold',
      text: JSON.stringify({
        workspaces: [
          { tabs: Array.from({ length: 300 }, () => ({ tree: okLeaf })) },
          { tabs: Array.from({ length: 201 }, () => ({ tree: okLeaf })) },
        ],
      }),
      where: /workspaces: 501 tabs is more than the 500/,
    },
    {
      name: 'more panes than a layout may hold',
      text: JSON.stringify({
        workspaces: [
          {
            tabs: Array.from({ length: 3 }, () => ({
              tree: split(
                Array.from({ length: 400 }, () => okLeaf),
                Array.from({ length: 400 }, () => 0.25),
              ),
            })),
          },
        ],
      }),
      where: /tabs\[2\]: more than the 1000 panes/,
    },
    {
      name: 'a tree nested beyond the stack',
      text: `{"workspaces":[{"tabs":[{"kind":"terminal","tree":${deep(100000)}}]}]}`,
      where: /call stack|JSON/,
    },
  ];

  it.each(cases)(
    '$name falls back to the default layout with a note, keeping the text aside',
    ({ text, where }) => {
      const { restored, notes, store } = load(text);
      expect(restored).toBeUndefined();
      expect(notes).toHaveLength(1);
      const [level, scope, message] = notes[0] ?? [];
      expect([level, scope]).toEqual(['error', 'tab-state']);
      expect(message).toMatch(
        /^Stored tab layout is unusable and was replaced by the default layout/,
      );
      expect(message).toMatch(where);
      expect(store.data.get(rejectedTabStateKey)).toBe(text);
      expect(initialWindowState(restored).workspaces.map((w) => w.name)).toEqual(['Default']);
    },
  );

  it('restores a layout of exactly as many tabs as one may hold', () => {
    const okTabs = (length: number) => Array.from({ length }, () => ({ tree: okLeaf }));
    const text = JSON.stringify({ workspaces: [{ tabs: okTabs(250) }, { tabs: okTabs(250) }] });
    const { restored, notes } = load(text);
    expect(notes).toEqual([]);
    expect(restored?.workspaces.flatMap((w) => w.tabs)).toHaveLength(500);
  });

  it('starts quietly on a first start and when nothing usable is stored', () => {
    for (const text of [undefined, '{"workspaces":[]}', '{"workspaces":[{"tabs":[]}]}', '{}']) {
      const { restored, notes, store } = load(text);
      expect(restored).toBeUndefined();
      expect(notes).toEqual([]);
      expect(store.data.has(rejectedTabStateKey)).toBe(false);
    }
  });

  it('starts with the default layout when storage cannot be reached, and ignores failed writes', () => {
    const notes: Parameters<ReportDiagnostic>[] = [];
    const refused = () => {
      throw new DOMException('storage is disabled', 'SecurityError');
    };
    expect(
      loadTabState({
        windowLabel: 'main',
        storage: refused,
        reportDiagnostic: (...n) => notes.push(n),
      }),
    ).toBeUndefined();
    expect(notes.map(([level, scope]) => [level, scope])).toEqual([['warn', 'tab-state']]);

    const full: KeyValueStore = {
      getItem: () => null,
      setItem: () => {
        throw new DOMException('quota', 'QuotaExceededError');
      },
    };
    const state = initialWindowState();
    expect(() =>
      saveTabState(
        { windowLabel: 'main', storage: () => full },
        state.workspaces,
        state.activeWorkspaceId,
      ),
    ).not.toThrow();
  });
});
