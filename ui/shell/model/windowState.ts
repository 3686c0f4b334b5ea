// Everything one window's shell keeps about its workspaces, as one immutable record. Operations
// are functions from a state to a new state; a shell applies them through functional updates, so
// quick successive steps (several tab cycles before a redraw) each start from the previous result.
import { randomId, type IdMaker } from './ids';
import { buildTerminalTab, type Tab } from './tab';
import { activeTabOf, type Workspace } from './workspace';

/** Per-window numbering; both start at 0 when the window's interface loads. */
export interface WindowCounters {
  /** Numbers "Terminal " titles. */
  readonly terminalTabs: number;
  /** Numbers "Workspace " names. */
  readonly workspaces: number;
}

/** A closed tab's folder, remembered so the tab can be reopened. */
export interface ClosedTabRecord {
  readonly cwd?: string;
}

export interface WindowState {
  /** One or more workspaces in rail order. */
  readonly workspaces: readonly Workspace[];
  readonly activeWorkspaceId: string;
  /** Most recent first; at most `maxClosedTabs`; shared by all workspaces; never stored. */
  readonly closedTabs: readonly ClosedTabRecord[];
  readonly counters: WindowCounters;
}

export const maxClosedTabs = 10;

export const zeroCounters: WindowCounters = { terminalTabs: 0, workspaces: 0 };

export const defaultWorkspaceName = 'Default';

/** A terminal tab numbered by the window's counter, which it advances. */
export function createTerminalTab(
  counters: WindowCounters,
  folder?: string,
  makeId: IdMaker = randomId,
): { tab: Tab; counters: WindowCounters } {
  const number = counters.terminalTabs + 1;
  return {
    tab: buildTerminalTab(number, folder, makeId),
    counters: { ...counters, terminalTabs: number },
  };
}

/** A workspace with one new terminal tab; unnamed ones are called "Workspace <counter>". */
export function createWorkspace(
  counters: WindowCounters,
  name?: string,
  makeId: IdMaker = randomId,
): { workspace: Workspace; counters: WindowCounters } {
  const number = counters.workspaces + 1;
  const made = createTerminalTab({ ...counters, workspaces: number }, undefined, makeId);
  return {
    workspace: {
      id: makeId(),
      name: name ?? `Workspace ${number}`,
      tabs: [made.tab],
      activeTabId: made.tab.id,
    },
    counters: made.counters,
  };
}

/** What a window restored from storage starts with (see `loadTabState`). */
export interface RestoredWindow {
  readonly workspaces: readonly Workspace[];
  readonly activeWorkspaceId: string;
  readonly counters: WindowCounters;
}

/** The restored layout, or one workspace "Default" holding one new terminal tab. */
export function initialWindowState(
  restored?: RestoredWindow,
  makeId: IdMaker = randomId,
): WindowState {
  if (restored !== undefined) return { ...restored, closedTabs: [] };
  const made = createWorkspace(zeroCounters, defaultWorkspaceName, makeId);
  return {
    workspaces: [made.workspace],
    activeWorkspaceId: made.workspace.id,
    closedTabs: [],
    counters: made.counters,
  };
}

/** The workspace whose id is current, else the first. */
export function currentWorkspace(state: WindowState): Workspace {
  const workspace =
    state.workspaces.find((w) => w.id === state.activeWorkspaceId) ?? state.workspaces[0];
  if (workspace === undefined) throw new Error('window state has no workspaces');
  return workspace;
}

export function currentTab(state: WindowState): Tab {
  return activeTabOf(currentWorkspace(state));
}

/** Replaces the current workspace by `update`'s result; the same state when nothing changed. */
export function updateCurrentWorkspace(
  state: WindowState,
  update: (workspace: Workspace) => Workspace,
): WindowState {
  const current = currentWorkspace(state);
  const next = update(current);
  if (next === current) return state;
  return { ...state, workspaces: state.workspaces.map((w) => (w === current ? next : w)) };
}

export function selectWorkspace(state: WindowState, workspaceId: string): WindowState {
  if (state.activeWorkspaceId === workspaceId) return state;
  if (!state.workspaces.some((w) => w.id === workspaceId)) return state;
  return { ...state, activeWorkspaceId: workspaceId };
}

/** Appends a new unnamed workspace and makes it current. */
export function newWorkspace(state: WindowState, makeId: IdMaker = randomId): WindowState {
  const made = createWorkspace(state.counters, undefined, makeId);
  return {
    ...state,
    workspaces: [...state.workspaces, made.workspace],
    activeWorkspaceId: made.workspace.id,
    counters: made.counters,
  };
}

/**
 * Removes a workspace without asking; the last one is never removed. When it was current, the one
 * before it becomes current (the new first one when it was first).
 */
export function closeWorkspace(state: WindowState, workspaceId: string): WindowState {
  if (state.workspaces.length <= 1) return state;
  const at = state.workspaces.findIndex((w) => w.id === workspaceId);
  if (at < 0) return state;
  const workspaces = state.workspaces.filter((_, i) => i !== at);
  const wasCurrent = currentWorkspace(state).id === workspaceId;
  const activeWorkspaceId = wasCurrent
    ? (workspaces[Math.max(0, at - 1)] as Workspace).id
    : state.activeWorkspaceId;
  return { ...state, workspaces, activeWorkspaceId };
}

/** Sets a workspace's name, trimmed; a blank name would leave the tile empty and is ignored. */
export function renameWorkspace(
  state: WindowState,
  workspaceId: string,
  text: string,
): WindowState {
  const name = text.trim();
  if (name === '') return state;
  if (!state.workspaces.some((w) => w.id === workspaceId && w.name !== name)) return state;
  return {
    ...state,
    workspaces: state.workspaces.map((w) => (w.id === workspaceId ? { ...w, name } : w)),
  };
}

/** Makes the workspace one step away current, wrapping at both ends. */
export function cycleWorkspace(state: WindowState, step: 1 | -1): WindowState {
  const count = state.workspaces.length;
  if (count < 2) return state;
  const at = state.workspaces.indexOf(currentWorkspace(state));
  const next = state.workspaces[(at + step + count) % count] as Workspace;
  return { ...state, activeWorkspaceId: next.id };
}
