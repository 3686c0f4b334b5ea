import { describe, expect, it } from 'vitest';
import { listPanes } from './paneTree';
import { decodeTabState } from './tabStateCodec';
import { idSequence, shape } from './testTrees';
import {
  currentTab,
  currentWorkspace,
  initialWindowState,
  type RestoredWindow,
} from './windowState';

describe('older stored forms', () => {
  type Expectation = {
    name: string;
    stored: unknown;
    want: (r: RestoredWindow) => unknown;
    is: unknown;
  };
  const firstTab = (r: RestoredWindow) => r.workspaces[0]?.tabs[0];
  const firstTree = (r: RestoredWindow) => shape(firstTab(r)?.paneTree).replace(/r\d+/g, '#');
  const cases: Expectation[] = [
    {
      name: 'top-level tabs are one workspace "Default"',
      stored: {
        tabs: [
          { kind: 'terminal', title: 'a' },
          { kind: 'terminal', title: 'b' },
        ],
        activeTabIndex: 1,
      },
      want: (r) => [
        r.workspaces.length,
        r.workspaces[0]?.name,
        r.workspaces[0]?.tabs.map((t) => t.title),
        currentTabTitle(r),
      ],
      is: [1, 'Default', ['a', 'b'], 'b'],
    },
    {
      name: 'two panes without sizes are a vertical split [50, 50]',
      stored: {
        tabs: [
          {
            kind: 'terminal',
            title: 't',
            panes: [
              { cwd: '/a', title: 'x' },
              { cwd: '/b', title: 'y' },
            ],
          },
        ],
      },
      want: firstTree,
      is: 'v[50,50](#,#)',
    },
    {
      name: 'stored direction and sizes are used when there is one size per pane',
      stored: {
        tabs: [
          {
            title: 't',
            panes: [{}, {}, {}],
            splitDirection: 'horizontal',
            paneSizes: [20, 30, 50],
          },
        ],
      },
      want: firstTree,
      is: 'h[20,30,50](#,#,#)',
    },
    {
      name: 'sizes of the wrong length give equal shares',
      stored: { tabs: [{ title: 't', panes: [{}, {}, {}], paneSizes: [50, 50] }] },
      want: firstTree,
      is: 'v[33.3333,33.3333,33.3333](#,#,#)',
    },
    {
      name: 'no panes: one pane in the tab folder',
      stored: { tabs: [{ kind: 'terminal', title: 't', cwd: '/home' }] },
      want: (r) => listPanes(firstTab(r)!.paneTree).map((p) => [p.title, p.cwd]),
      is: [['Terminal', '/home']],
    },
    {
      name: 'the active pane is clamped into the panes',
      stored: {
        tabs: [{ title: 't', panes: [{ title: 'x' }, { title: 'y' }], activePaneIndex: 9 }],
      },
      want: (r) =>
        listPanes(firstTab(r)!.paneTree).find((p) => p.id === firstTab(r)?.activePaneId)?.title,
      is: 'y',
    },
  ];
  function currentTabTitle(r: RestoredWindow) {
    return currentTab(initialWindowState(r)).title;
  }
  it.each(cases)('$name', ({ stored, want, is }) => {
    const restored = decodeTabState(stored, idSequence('r'));
    if (restored === undefined) throw new Error('nothing restored');
    expect(want(restored)).toEqual(is);
  });

  it('fills in missing names, ids and titles, clamps positions and drops workspaces without tabs', () => {
    const leafTab = (kind: string) => ({ kind, title: '', tree: { kind: 'leaf', pane: {} } });
    const restored = decodeTabState(
      {
        activeWorkspaceIndex: 7,
        workspaces: [
          { name: 'empty', tabs: [] },
          {
            id: 'keep',
            tabs: [leafTab('orchestration'), leafTab('editor'), leafTab('terminal')],
            activeTabIndex: -2,
          },
          { name: '', tabs: [{ title: 'x', tree: { kind: 'leaf', pane: {} } }] },
        ],
      },
      idSequence('r'),
    );
    if (restored === undefined) throw new Error('nothing restored');
    const state = initialWindowState(restored);
    expect(state.workspaces.map((w) => w.name)).toEqual(['Workspace 1', 'Workspace 2']);
    expect(state.workspaces[0]?.id).toBe('keep');
    expect(state.workspaces[1]?.id).toMatch(/^r\d+$/);
    expect(state.workspaces[0]?.tabs.map((t) => t.title)).toEqual(['Agents', 'Editor', 'Terminal']);
    expect(state.workspaces[1]?.tabs[0]?.kind).toBe('terminal');
    expect(currentWorkspace(state).name).toBe('Workspace 2');
    expect(state.workspaces[0]?.activeTabId).toBe(state.workspaces[0]?.tabs[0]?.id);
  });
});
