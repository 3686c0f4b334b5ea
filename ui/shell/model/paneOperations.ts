// What happens to a tab when its panes change: which pane becomes active, and how the tab's
// title and folder follow. Every function returns a new window state. Live facts the records do
// not hold (the folder a pane's shell reports now, the `steadyTabs` setting) come in as arguments.
import { randomId, type IdMaker } from './ids';
import { createPane, isDefaultPaneTitle, joinPaneTitles, paneKind, type Pane } from './pane';
import {
  findNeighbourPane,
  findPane,
  firstPaneId,
  listPanes,
  removePane,
  setSplitSizes,
  splitPane,
  updatePane,
  type PaneSide,
  type PaneTree,
  type SplitDirection,
} from './paneTree';
import { cwdLabel } from './paths';
import type { Tab } from './tab';
import { updateTab } from './tabOperations';
import { createTerminalTab, currentWorkspace, type WindowState } from './windowState';
import { activeTabOf, type Workspace } from './workspace';

/** The tab's active pane id; its first pane when the stored id is not in its tree. */
export function activePaneIdOf(tab: Tab): string {
  return findPane(tab.paneTree, tab.activePaneId) !== undefined
    ? tab.activePaneId
    : firstPaneId(tab.paneTree);
}

/** The automatic title: the display titles of the tab's panes in pane order. */
export function automaticTitle(tree: PaneTree): string {
  return joinPaneTitles(listPanes(tree));
}

function withTree(tab: Tab, paneTree: PaneTree, activePaneId: string): Tab {
  return { ...tab, paneTree, activePaneId, title: automaticTitle(paneTree) };
}

/**
 * Replaces a tab wherever it lives. Panes of workspaces that are not current stay alive (hidden),
 * so their reports (titles, folders, exits) still belong to their own tab.
 */
export function updateTabInAnyWorkspace(
  state: WindowState,
  tabId: string,
  update: (tab: Tab, workspace: Workspace) => Tab,
): WindowState {
  const workspace = state.workspaces.find((w) => w.tabs.some((t) => t.id === tabId));
  if (workspace === undefined) return state;
  const tab = workspace.tabs.find((t) => t.id === tabId) as Tab;
  const next = update(tab, workspace);
  if (next === tab) return state;
  const changed = { ...workspace, tabs: workspace.tabs.map((t) => (t === tab ? next : t)) };
  return { ...state, workspaces: state.workspaces.map((w) => (w === workspace ? changed : w)) };
}

/** The tab becomes the current workspace's active tab, and the pane the tab's active pane. */
export function activatePane(state: WindowState, tabId: string, paneId: string): WindowState {
  const workspace = currentWorkspace(state);
  const tab = workspace.tabs.find((t) => t.id === tabId);
  if (tab === undefined || findPane(tab.paneTree, paneId) === undefined) return state;
  if (workspace.activeTabId === tabId && tab.activePaneId === paneId) return state;
  const changed: Workspace = {
    ...workspace,
    activeTabId: tabId,
    tabs: workspace.tabs.map((t) => (t === tab ? { ...t, activePaneId: paneId } : t)),
  };
  return { ...state, workspaces: state.workspaces.map((w) => (w === workspace ? changed : w)) };
}

/**
 * Splits the tab's active pane with a new terminal pane right of it ("vertical") or below it
 * ("horizontal"), which becomes active. `reportedFolder` is the folder the active pane's shell
 * reports now: the new shell starts there, titled with its name.
 */
function splitTabPane(
  state: WindowState,
  tab: Tab,
  direction: SplitDirection,
  reportedFolder: string | undefined,
  makeId: IdMaker,
): WindowState {
  const newPane =
    reportedFolder === undefined || reportedFolder === ''
      ? createPane(undefined, 'Terminal', makeId)
      : createPane(reportedFolder, cwdLabel(reportedFolder), makeId);
  const tree = splitPane(tab.paneTree, activePaneIdOf(tab), direction, newPane, makeId);
  return updateTab(state, tab.id, (t) => withTree(t, tree, newPane.id));
}

/** Splits the active pane of the active tab; nothing on the orchestration tab. */
export function splitActivePane(
  state: WindowState,
  direction: SplitDirection,
  reportedFolder?: string,
  makeId: IdMaker = randomId,
): WindowState {
  const tab = activeTabOf(currentWorkspace(state));
  if (tab.kind === 'orchestration') return state;
  return splitTabPane(state, tab, direction, reportedFolder, makeId);
}

/** Splits the active pane of a terminal tab and selects that tab; other kinds are left alone. */
export function splitTab(
  state: WindowState,
  tabId: string,
  direction: SplitDirection,
  reportedFolder?: string,
  makeId: IdMaker = randomId,
): WindowState {
  const workspace = currentWorkspace(state);
  const tab = workspace.tabs.find((t) => t.id === tabId);
  if (tab === undefined || tab.kind !== 'terminal') return state;
  return selectInCurrent(splitTabPane(state, tab, direction, reportedFolder, makeId), tabId);
}

function selectInCurrent(state: WindowState, tabId: string): WindowState {
  const workspace = currentWorkspace(state);
  if (workspace.activeTabId === tabId) return state;
  const changed = { ...workspace, activeTabId: tabId };
  return { ...state, workspaces: state.workspaces.map((w) => (w === workspace ? changed : w)) };
}

export type RemovePaneOutcome =
  /** Nothing to remove (unknown tab). */
  | { readonly kind: 'none' }
  /** The pane is gone; the shell drops what it kept for it. */
  | { readonly kind: 'removed'; readonly paneId: string }
  /** The tab's only pane: the tab itself closes, with the tab's own questions. */
  | { readonly kind: 'close-tab'; readonly tabId: string };

/**
 * The editor pane with unsaved changes that closing the tab's active pane would drop, or
 * undefined when the close may go ahead without a question. A tab's only pane is closed with the
 * tab, whose own question covers unsaved editors.
 */
export function unsavedPaneToClose(
  state: WindowState,
  tabId: string,
  dirtyEditorPanes: ReadonlySet<string>,
): Pane | undefined {
  const tab = currentWorkspace(state).tabs.find((t) => t.id === tabId);
  if (tab === undefined || listPanes(tab.paneTree).length < 2) return undefined;
  const pane = findPane(tab.paneTree, activePaneIdOf(tab));
  return pane !== undefined && paneKind(pane) === 'editor' && dirtyEditorPanes.has(pane.id)
    ? pane
    : undefined;
}

/**
 * Removes the tab's active pane. The pane beside it becomes active and the title follows. A tab
 * with one pane is not changed here: the outcome asks the shell to close the tab instead.
 */
export function removeActivePane(
  state: WindowState,
  tabId: string,
): { state: WindowState; outcome: RemovePaneOutcome } {
  const tab = currentWorkspace(state).tabs.find((t) => t.id === tabId);
  if (tab === undefined) return { state, outcome: { kind: 'none' } };
  const paneId = activePaneIdOf(tab);
  const removed = removePane(tab.paneTree, paneId);
  const tree = removed.tree;
  if (tree === undefined || tree === tab.paneTree) {
    return { state, outcome: { kind: 'close-tab', tabId } };
  }
  const next = removed.nextActiveId ?? firstPaneId(tree);
  return {
    state: updateTab(state, tabId, (t) => withTree(t, tree, next)),
    outcome: { kind: 'removed', paneId },
  };
}

/** Activates the active pane's neighbour towards `side`; nothing at the edge. */
export function focusPaneInDirection(state: WindowState, side: PaneSide): WindowState {
  const tab = activeTabOf(currentWorkspace(state));
  const from = activePaneIdOf(tab);
  const to = findNeighbourPane(tab.paneTree, from, side);
  return to === undefined || to === from ? state : activatePane(state, tab.id, to);
}

/** Activates the pane one step away in pane order, wrapping at both ends. */
export function cyclePane(state: WindowState, step: 1 | -1): WindowState {
  const tab = activeTabOf(currentWorkspace(state));
  const panes = listPanes(tab.paneTree);
  const at = panes.findIndex((p) => p.id === tab.activePaneId);
  if (panes.length < 2 || at < 0) return state;
  const next = panes[(at + step + panes.length) % panes.length] as Pane;
  return activatePane(state, tab.id, next.id);
}

/** Stores new sizes for one split of a tab. */
export function resizeSplit(
  state: WindowState,
  tabId: string,
  splitId: string,
  sizes: readonly number[],
): WindowState {
  return updateTabInAnyWorkspace(state, tabId, (tab) => {
    const tree = setSplitSizes(tab.paneTree, splitId, sizes);
    return tree === tab.paneTree ? tab : { ...tab, paneTree: tree };
  });
}

/**
 * Takes out a pane whose shell has ended. A tab left without panes goes too, without a question
 * and without a reopen entry; the workspace's only tab is replaced by a fresh terminal tab.
 * Returns the same state when the pane is not found.
 */
export function removeExitedPane(
  state: WindowState,
  tabId: string,
  paneId: string,
  makeId: IdMaker = randomId,
): WindowState {
  const workspace = state.workspaces.find((w) => w.tabs.some((t) => t.id === tabId));
  const tab = workspace?.tabs.find((t) => t.id === tabId);
  if (workspace === undefined || tab === undefined) return state;
  if (findPane(tab.paneTree, paneId) === undefined) return state;
  const removed = removePane(tab.paneTree, paneId);
  const replace = (changed: Workspace, extra: Partial<WindowState> = {}): WindowState => ({
    ...state,
    ...extra,
    workspaces: state.workspaces.map((w) => (w === workspace ? changed : w)),
  });

  const tree = removed.tree;
  if (tree !== undefined) {
    const active =
      tab.activePaneId === paneId || findPane(tree, tab.activePaneId) === undefined
        ? (removed.nextActiveId ?? firstPaneId(tree))
        : tab.activePaneId;
    const next: Tab = { ...withTree(tab, tree, active) };
    const folder = findPane(tree, active)?.cwd;
    const withFolder: Tab = folder === undefined ? withoutCwd(next) : { ...next, cwd: folder };
    return replace({ ...workspace, tabs: workspace.tabs.map((t) => (t === tab ? withFolder : t)) });
  }

  if (workspace.tabs.length === 1) {
    const made = createTerminalTab(state.counters, undefined, makeId);
    return replace(
      { ...workspace, tabs: [made.tab], activeTabId: made.tab.id },
      { counters: made.counters },
    );
  }
  const at = workspace.tabs.indexOf(tab);
  const tabs = workspace.tabs.filter((t) => t !== tab);
  const activeTabId =
    workspace.activeTabId === tabId
      ? (tabs[Math.min(at, tabs.length - 1)] as Tab).id
      : workspace.activeTabId;
  return replace({ ...workspace, tabs, activeTabId });
}

function withoutCwd(tab: Tab): Tab {
  if (tab.cwd === undefined) return tab;
  const rest: { -readonly [K in keyof Tab]: Tab[K] } = { ...tab };
  delete rest.cwd;
  return rest;
}

/** A title the pane's view reports; the tab's title follows unless `steadyTabs` is on. */
export function setPaneTitle(
  state: WindowState,
  tabId: string,
  paneId: string,
  title: string,
  steadyTabs: boolean,
): WindowState {
  return updateTabInAnyWorkspace(state, tabId, (tab) => {
    const pane = findPane(tab.paneTree, paneId);
    if (pane === undefined || pane.title === title) return tab;
    const tree = updatePane(tab.paneTree, paneId, (p) => ({ ...p, title }));
    return steadyTabs
      ? { ...tab, paneTree: tree }
      : { ...tab, paneTree: tree, title: automaticTitle(tree) };
  });
}

/**
 * A folder the pane's shell reports. A title the shell made itself ("Terminal 2", or the previous
 * folder's name) becomes the new folder's name; the tab's folder follows its active pane, and its
 * automatic title is renewed whatever `steadyTabs` says.
 */
export function setPaneCwd(
  state: WindowState,
  tabId: string,
  paneId: string,
  folder: string,
): WindowState {
  return updateTabInAnyWorkspace(state, tabId, (tab) => {
    const pane = findPane(tab.paneTree, paneId);
    if (pane === undefined || folder === '') return tab;
    const title = isDefaultPaneTitle(pane.title, pane.cwd) ? cwdLabel(folder) : pane.title;
    if (pane.cwd === folder && pane.title === title) return tab;
    const tree = updatePane(tab.paneTree, paneId, (p) => ({ ...p, cwd: folder, title }));
    const active = findPane(tree, activePaneIdOf({ ...tab, paneTree: tree }));
    return { ...tab, paneTree: tree, cwd: active?.cwd ?? folder, title: automaticTitle(tree) };
  });
}

/** The tab (of any workspace) that holds a pane, for reports that name only the pane. */
export function tabHoldingPane(state: WindowState, paneId: string): Tab | undefined {
  for (const workspace of state.workspaces) {
    const tab = workspace.tabs.find((t) => findPane(t.paneTree, paneId) !== undefined);
    if (tab !== undefined) return tab;
  }
  return undefined;
}

/** Every pane id of every workspace; what the shell's per-pane registries may keep. */
export function allPaneIds(state: WindowState): Set<string> {
  const ids = new Set<string>();
  for (const workspace of state.workspaces)
    for (const tab of workspace.tabs) for (const pane of listPanes(tab.paneTree)) ids.add(pane.id);
  return ids;
}
