// Operations on the tabs of the current workspace. A tab id that is not in the current workspace
// is ignored, so a late report about a tab of a workspace left behind changes nothing.
import { randomId, type IdMaker } from './ids';
import { updatePane } from './paneTree';
import type { Pane } from './pane';
import { createEditorTab, createFilesTab, createOrchestrationTab, type Tab } from './tab';
import {
  createTerminalTab,
  currentWorkspace,
  updateCurrentWorkspace,
  type WindowState,
} from './windowState';
import { activeTabOf, type Workspace } from './workspace';

/** Puts `tab` into the current workspace at `position` (the end when undefined) and selects it. */
function insertTab(state: WindowState, tab: Tab, position?: number): WindowState {
  return updateCurrentWorkspace(state, (workspace) => {
    const at = position ?? workspace.tabs.length;
    return {
      ...workspace,
      tabs: [...workspace.tabs.slice(0, at), tab, ...workspace.tabs.slice(at)],
      activeTabId: tab.id,
    };
  });
}

/** Position right after the active tab, or the end when no tab is active. */
function afterActiveTab(workspace: Workspace): number {
  const at = workspace.tabs.findIndex((t) => t.id === workspace.activeTabId);
  return at < 0 ? workspace.tabs.length : at + 1;
}

function insertTerminalTab(
  state: WindowState,
  folder: string | undefined,
  position: (workspace: Workspace) => number | undefined,
  makeId: IdMaker,
  command?: Pick<Pane, 'pendingCommand' | 'promptText'>,
): WindowState {
  const made = createTerminalTab(state.counters, folder, makeId);
  let tab = made.tab;
  if (command !== undefined) {
    tab = {
      ...tab,
      paneTree: updatePane(tab.paneTree, tab.activePaneId, (p) => ({ ...p, ...command })),
    };
  }
  const placed = insertTab(
    { ...state, counters: made.counters },
    tab,
    position(currentWorkspace(state)),
  );
  return placed;
}

export function findTab(state: WindowState, tabId: string): Tab | undefined {
  return currentWorkspace(state).tabs.find((t) => t.id === tabId);
}

/** Replaces one tab of the current workspace; the same state when the tab is unknown or unchanged. */
export function updateTab(
  state: WindowState,
  tabId: string,
  update: (tab: Tab) => Tab,
): WindowState {
  return updateCurrentWorkspace(state, (workspace) => {
    const at = workspace.tabs.findIndex((t) => t.id === tabId);
    const tab = workspace.tabs[at];
    if (tab === undefined) return workspace;
    const next = update(tab);
    if (next === tab) return workspace;
    return { ...workspace, tabs: workspace.tabs.map((t, i) => (i === at ? next : t)) };
  });
}

export function selectTab(state: WindowState, tabId: string): WindowState {
  return updateCurrentWorkspace(state, (workspace) =>
    workspace.activeTabId !== tabId && workspace.tabs.some((t) => t.id === tabId)
      ? { ...workspace, activeTabId: tabId }
      : workspace,
  );
}

/**
 * A terminal tab right after the active one, selected. `reportedFolder` is the folder the active
 * pane's terminal reports now (none for editor and file-tree panes).
 */
export function newTab(
  state: WindowState,
  reportedFolder?: string,
  makeId: IdMaker = randomId,
): WindowState {
  return insertTerminalTab(state, reportedFolder, afterActiveTab, makeId);
}

/** Same placement and folder as `newTab`: a fresh shell where the active one stands now. */
export const duplicateActiveTab = newTab;

/** A terminal tab at the end whose shell runs `command` once it is ready. */
export function runInNewTab(
  state: WindowState,
  command: string,
  folder?: string,
  makeId: IdMaker = randomId,
): WindowState {
  return insertTerminalTab(state, folder, () => undefined, makeId, { pendingCommand: command });
}

/**
 * A terminal tab at the end, in `folder`, whose shell gets `command` on its prompt line once it
 * is ready; the user runs it with Enter, as with a command placed in its own tab.
 */
export function placeInNewTab(
  state: WindowState,
  command: string,
  folder?: string,
  makeId: IdMaker = randomId,
): WindowState {
  return insertTerminalTab(state, folder, () => undefined, makeId, { promptText: command });
}

/** Reopens the most recently closed tab's folder as a terminal tab at the end. */
export function reopenClosedTab(state: WindowState, makeId: IdMaker = randomId): WindowState {
  const [latest, ...rest] = state.closedTabs;
  if (latest === undefined) return state;
  return insertTerminalTab({ ...state, closedTabs: rest }, latest.cwd, () => undefined, makeId);
}

/**
 * For a terminal tab: a terminal tab right after it, in the folder its active pane's terminal
 * reports, else in the tab's folder. Other kinds are not duplicated.
 */
export function duplicateTab(
  state: WindowState,
  tabId: string,
  reportedFolder?: string,
  makeId: IdMaker = randomId,
): WindowState {
  const tab = findTab(state, tabId);
  if (tab === undefined || tab.kind !== 'terminal') return state;
  return insertTerminalTab(
    state,
    reportedFolder ?? tab.cwd,
    (workspace) => workspace.tabs.indexOf(tab) + 1,
    makeId,
  );
}

/** A blank name removes the custom name, so the automatic title shows again. */
export function renameTab(state: WindowState, tabId: string, text: string): WindowState {
  const name = text.trim();
  return updateTab(state, tabId, (tab) => {
    if (name === '') {
      if (tab.customTitle === undefined) return tab;
      const rest: { -readonly [K in keyof Tab]: Tab[K] } = { ...tab };
      delete rest.customTitle;
      return rest;
    }
    return tab.customTitle === name ? tab : { ...tab, customTitle: name };
  });
}

/**
 * Moves the tab at `from` to `to`, `to` counted in the list without the moved tab. A `from` outside
 * the list changes nothing; a `to` beyond either end puts the tab at that end.
 */
export function reorderTabs(state: WindowState, from: number, to: number): WindowState {
  return updateCurrentWorkspace(state, (workspace) => {
    const moved = workspace.tabs[from];
    if (moved === undefined || !Number.isInteger(to) || from === to) return workspace;
    const rest = workspace.tabs.filter((_, i) => i !== from);
    const at = Math.min(Math.max(to, 0), rest.length);
    if (at === from) return workspace;
    return { ...workspace, tabs: [...rest.slice(0, at), moved, ...rest.slice(at)] };
  });
}

/** Selects the tab one step from the active one, wrapping at both ends. */
export function cycleTab(state: WindowState, step: 1 | -1): WindowState {
  return updateCurrentWorkspace(state, (workspace) => {
    const count = workspace.tabs.length;
    if (count < 2) return workspace;
    const at = workspace.tabs.indexOf(activeTabOf(workspace));
    const next = workspace.tabs[(at + step + count) % count] as Tab;
    return { ...workspace, activeTabId: next.id };
  });
}

/** Selects the orchestration tab, adding one at the end when the workspace has none. */
export function showOrchestration(state: WindowState, makeId: IdMaker = randomId): WindowState {
  const existing = currentWorkspace(state).tabs.find((t) => t.kind === 'orchestration');
  return existing === undefined
    ? insertTab(state, createOrchestrationTab(makeId))
    : selectTab(state, existing.id);
}

/** Selects the first terminal tab, adding one without folder at the end when there is none. */
export function showTerminal(state: WindowState, makeId: IdMaker = randomId): WindowState {
  const existing = currentWorkspace(state).tabs.find((t) => t.kind === 'terminal');
  return existing === undefined
    ? insertTerminalTab(state, undefined, () => undefined, makeId)
    : selectTab(state, existing.id);
}

export function toggleOrchestration(state: WindowState, makeId: IdMaker = randomId): WindowState {
  return activeTabOf(currentWorkspace(state)).kind === 'orchestration'
    ? showTerminal(state, makeId)
    : showOrchestration(state, makeId);
}

/** An editor tab for the file at the end, selected. */
export function openFileTab(
  state: WindowState,
  filePath: string,
  makeId: IdMaker = randomId,
): WindowState {
  return insertTab(state, createEditorTab(filePath, makeId));
}

/** A file-tree tab for the folder at the end, selected. */
export function openFolderTab(
  state: WindowState,
  folder: string,
  makeId: IdMaker = randomId,
): WindowState {
  return insertTab(state, createFilesTab(folder, makeId));
}

/**
 * Trades places with the nearest terminal tab towards the start ("left") or the end ("right");
 * tabs of other kinds in between stay where they are. The orchestration tab does not move.
 */
export function moveTab(
  state: WindowState,
  tabId: string,
  direction: 'left' | 'right',
): WindowState {
  return updateCurrentWorkspace(state, (workspace) => {
    const at = workspace.tabs.findIndex((t) => t.id === tabId);
    const tab = workspace.tabs[at];
    if (tab === undefined || tab.kind === 'orchestration') return workspace;
    const step = direction === 'left' ? -1 : 1;
    let other = at + step;
    while (
      other >= 0 &&
      other < workspace.tabs.length &&
      workspace.tabs[other]?.kind !== 'terminal'
    ) {
      other += step;
    }
    const partner = workspace.tabs[other];
    if (partner === undefined) return workspace;
    return {
      ...workspace,
      tabs: workspace.tabs.map((t, i) => (i === at ? partner : i === other ? tab : t)),
    };
  });
}
