import { describe, expect, it } from 'vitest';
import { ACTION_IDS } from '../../common/keybindings/keybindings';
import { closeTabNow } from '../model/closeTab';
import * as panelOps from '../model/panels';
import * as paneOps from '../model/paneOperations';
import { leaf, shape, v, h, idSequence } from '../model/testTrees';
import * as tabOps from '../model/tabOperations';
import {
  currentTab,
  currentWorkspace,
  cycleWorkspace,
  initialWindowState,
  newWorkspace,
  closeWorkspace,
  type WindowState,
} from '../model/windowState';
import type { ShellOperations } from '../shellOperations';
import { menuActionId, runAction } from './runAction';

interface World {
  window: WindowState;
  panels: panelOps.PanelState;
  /** What left the window state: new windows, the settings window, bytes to a shell, ... */
  calls: string[];
}

/**
 * The shell's operations over a plain window state, each through the same model function the
 * shell uses; what reaches outside the state (windows, shells) is written down instead.
 */
function shellOver(world: World): ShellOperations {
  const makeId = idSequence('n');
  const set = (change: (s: WindowState) => WindowState) => {
    world.window = change(world.window);
  };
  const panels = (change: (p: panelOps.PanelState) => panelOps.PanelState) => {
    world.panels = change(world.panels);
  };
  return {
    newTab: () => set((s) => tabOps.newTab(s, undefined, makeId)),
    closeActivePane: () => {
      const tab = currentTab(world.window);
      const { state, outcome } = paneOps.removeActivePane(world.window, tab.id);
      world.window = outcome.kind === 'close-tab' ? closeTabNow(state, tab.id) : state;
    },
    closeActiveTab: () => set((s) => closeTabNow(s, currentTab(s).id)),
    closeWindow: () => world.calls.push('close window'),
    reopenClosedTab: () => set((s) => tabOps.reopenClosedTab(s, makeId)),
    duplicateActiveTab: () => set((s) => tabOps.duplicateActiveTab(s, '/dup', makeId)),
    splitActivePane: (direction) =>
      set((s) => paneOps.splitActivePane(s, direction, undefined, makeId)),
    focusPaneInDirection: (side) => set((s) => paneOps.focusPaneInDirection(s, side)),
    cyclePane: (step) => set((s) => paneOps.cyclePane(s, step)),
    cycleTab: (step) => set((s) => tabOps.cycleTab(s, step)),
    selectTab: (tabId) => set((s) => tabOps.selectTab(s, tabId)),
    newWorkspace: () => set((s) => newWorkspace(s, makeId)),
    closeCurrentWorkspace: () =>
      set((s) => (s.workspaces.length > 1 ? closeWorkspace(s, s.activeWorkspaceId) : s)),
    cycleWorkspace: (step) => set((s) => cycleWorkspace(s, step)),
    selectWorkspace: () => {},
    openNewWindow: () => world.calls.push('new window'),
    openSettings: () => world.calls.push('settings window'),
    toggleAiPanel: () => panels(panelOps.toggleAiPanel),
    toggleSummary: () => panels(panelOps.toggleSummary),
    showSessionSummary: () =>
      panels((p) => panelOps.showSessionSummary(p, currentTab(world.window).id)),
    clearScreen: () =>
      world.calls.push(`form feed to ${paneOps.activePaneIdOf(currentTab(world.window))}`),
    toggleSearch: () => panels(panelOps.toggleSearch),
    openQuickSettings: () => panels(panelOps.openQuickSettings),
    toggleOrchestration: () => set((s) => tabOps.toggleOrchestration(s, makeId)),
    openGoToFile: () => world.calls.push('go to file'),
    toggleFileTree: () => world.calls.push('file tree'),
  };
}

/**
 * Two workspaces; the current one (the second) has three tabs, the middle one active and split
 * into A | (B over C) with B active; one closed tab to reopen.
 */
function start(): World {
  const makeId = idSequence('s');
  let state = initialWindowState(undefined, makeId);
  state = newWorkspace(state, makeId);
  state = tabOps.newTab(state, undefined, makeId);
  state = tabOps.newTab(state, undefined, makeId);
  const tabs = currentWorkspace(state).tabs;
  state = tabOps.selectTab(state, tabs[1]!.id);
  state = tabOps.updateTab(state, tabs[1]!.id, (t) => ({
    ...t,
    paneTree: v([50, 50], leaf('A'), h([50, 50], leaf('B'), leaf('C'))),
    activePaneId: 'B',
  }));
  state = { ...state, closedTabs: [{ cwd: '/closed' } as WindowState['closedTabs'][number]] };
  return { window: state, panels: panelOps.closedPanels, calls: [] };
}

const tabIndex = (s: WindowState) => {
  const w = currentWorkspace(s);
  return w.tabs.findIndex((t) => t.id === w.activeTabId);
};
const tabCount = (s: WindowState) => currentWorkspace(s).tabs.length;
const activePane = (s: WindowState) => paneOps.activePaneIdOf(currentTab(s));
const workspaceIndex = (s: WindowState) =>
  s.workspaces.findIndex((w) => w.id === s.activeWorkspaceId);

describe('runAction', () => {
  // What each action id does to the window, read from the state (or the outside calls) after it.
  const effects: Record<(typeof ACTION_IDS)[number], (after: World, before: World) => void> = {
    new_window: (w) => expect(w.calls).toEqual(['new window']),
    new_tab: (w) => {
      expect(tabCount(w.window)).toBe(4);
      expect(tabIndex(w.window)).toBe(2);
    },
    close_tab: (w) => expect(shape(currentTab(w.window).paneTree)).toBe('v[50,50](A,C)'),
    close_window: (w) => expect(w.calls).toEqual(['close window']),
    reopen_tab: (w) => {
      expect(tabCount(w.window)).toBe(4);
      expect(currentTab(w.window).cwd).toBe('/closed');
      expect(w.window.closedTabs).toEqual([]);
    },
    duplicate_tab: (w) => {
      expect(tabIndex(w.window)).toBe(2);
      expect(currentTab(w.window).cwd).toBe('/dup');
    },
    split_vertical: (w) =>
      expect(shape(currentTab(w.window).paneTree)).toMatch(
        /^v\[50,50\]\(A,h\[50,50\]\(v\[50,50\]\(B,n\d+\),C\)\)$/,
      ),
    split_horizontal: (w) =>
      expect(shape(currentTab(w.window).paneTree)).toMatch(
        /^v\[50,50\]\(A,h\[25,25,50\]\(B,n\d+,C\)\)$/,
      ),
    focus_pane_left: (w) => expect(activePane(w.window)).toBe('A'),
    focus_pane_right: (w) => expect(activePane(w.window)).toBe('B'),
    focus_pane_up: (w) => expect(activePane(w.window)).toBe('B'),
    focus_pane_down: (w) => expect(activePane(w.window)).toBe('C'),
    focus_next_pane: (w) => expect(activePane(w.window)).toBe('C'),
    focus_prev_pane: (w) => expect(activePane(w.window)).toBe('A'),
    toggle_settings: (w) => expect(w.calls).toEqual(['settings window']),
    toggle_ai: (w) => expect(w.panels).toEqual({ ...panelOps.closedPanels, aiPanelOpen: true }),
    toggle_summary: (w) =>
      expect(w.panels).toEqual({ ...panelOps.closedPanels, summaryOpen: true, summaryKey: 1 }),
    session_handoff: (w) => expect(w.panels.sessionSummaryTabId).toBe(currentTab(w.window).id),
    clear_screen: (w) => expect(w.calls).toEqual(['form feed to B']),
    search: (w) => expect(w.panels).toEqual({ ...panelOps.closedPanels, searchOpen: true }),
    next_tab: (w) => expect(tabIndex(w.window)).toBe(2),
    prev_tab: (w) => expect(tabIndex(w.window)).toBe(0),
    new_workspace: (w) => {
      expect(w.window.workspaces).toHaveLength(3);
      expect(workspaceIndex(w.window)).toBe(2);
    },
    close_workspace: (w) => {
      expect(w.window.workspaces).toHaveLength(1);
      expect(workspaceIndex(w.window)).toBe(0);
    },
    // Two workspaces, the second current: both directions wrap to the first.
    next_workspace: (w) => expect(workspaceIndex(w.window)).toBe(0),
    prev_workspace: (w) => expect(workspaceIndex(w.window)).toBe(0),
    go_to_file: (w) => expect(w.calls).toEqual(['go to file']),
    toggle_file_tree: (w) => expect(w.calls).toEqual(['file tree']),
    quick_settings: (w) =>
      expect(w.panels).toEqual({ ...panelOps.closedPanels, quickSettingsOpen: true }),
  };

  it.each(ACTION_IDS.map((id) => [id]))('%s', (id) => {
    const before = start();
    const world = start();
    runAction(id, shellOver(world));
    effects[id](world, before);
  });

  it('does nothing for ids outside the table, quit_app included', () => {
    for (const id of ['quit_app', 'nope', '', 'toString']) {
      const world = start();
      const before = world.window;
      runAction(id, shellOver(world));
      expect(world.window).toBe(before);
      expect(world.calls).toEqual([]);
      expect(world.panels).toBe(panelOps.closedPanels);
    }
  });

  it('closes the whole tab when its one pane closes', () => {
    const world = start();
    const ops = shellOver(world);
    runAction('next_tab', ops);
    runAction('close_tab', ops);
    expect(tabCount(world.window)).toBe(2);
  });

  it('makes a fresh summary each time it opens', () => {
    const world = start();
    const ops = shellOver(world);
    for (let i = 0; i < 3; i++) runAction('toggle_summary', ops);
    expect(world.panels).toMatchObject({ summaryOpen: true, summaryKey: 2 });
  });

  it('turns the menu payloads into action ids', () => {
    expect(['quit_app', 'new_tab', 7, null].map(menuActionId)).toEqual([
      'close_window',
      'new_tab',
      undefined,
      undefined,
    ]);
  });
});
