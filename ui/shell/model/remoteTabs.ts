// What remote viewers see of the window's tabs and what they may do with them. Only the window
// labelled "main" answers: the channels reach every window of the application, and one remote
// "new tab" must open one tab, not one in every window.
import {
  requestCloseTab,
  remoteCloseRefusal,
  type CloseTabOutcome,
  type TabWorkCheck,
} from './closeTab';
import { randomId, type IdMaker } from './ids';
import { listPanes } from './paneTree';
import type { Tab } from './tab';
import { duplicateTab, findTab, moveTab, newTab, selectTab } from './tabOperations';
import { currentWorkspace, type WindowState } from './windowState';
import { activeTabOf } from './workspace';

export const remoteChannels = {
  tabs: 'pendra-remote-tabs',
  tabsRequest: 'pendra-remote-tabs-request',
  tabAction: 'pendra-remote-tab-action',
  replayRequest: 'pendra-remote-replay-request',
  pastePaths: 'pendra-remote-paste-paths',
} as const;

/** Whether this window listens to and answers the remote channels. */
export function answersRemoteChannels(windowLabel: string): boolean {
  return windowLabel === 'main';
}

export interface RemoteTabSummary {
  readonly id: string;
  readonly title: string;
  readonly paneCount: number;
  readonly kind: 'editor' | 'terminal';
}

export interface RemoteTabList {
  readonly type: 'tabs';
  readonly tabs: readonly RemoteTabSummary[];
  readonly activeTabId: string | null;
}

/** The current workspace's tabs except the orchestration tab, in tab order. */
export function remoteTabList(state: WindowState): RemoteTabList {
  const workspace = currentWorkspace(state);
  const active = activeTabOf(workspace);
  return {
    type: 'tabs',
    tabs: workspace.tabs
      .filter((t) => t.kind !== 'orchestration')
      .map((t: Tab) => ({
        id: t.id,
        title: t.customTitle || t.title || 'Terminal',
        paneCount: listPanes(t.paneTree).length,
        kind: t.kind === 'editor' ? 'editor' : 'terminal',
      })),
    activeTabId: active.kind === 'orchestration' ? null : active.id,
  };
}

export type RemoteTabAction =
  | { readonly type: 'new-tab' }
  | { readonly type: 'select-tab'; readonly tabId: string }
  | { readonly type: 'close-tab'; readonly tabId: string }
  | { readonly type: 'duplicate-tab'; readonly tabId: string }
  | { readonly type: 'move-tab'; readonly tabId: string; readonly direction?: string };

/** A message from the channel as an action, or undefined when it is not one. */
export function parseRemoteTabAction(message: unknown): RemoteTabAction | undefined {
  if (typeof message !== 'object' || message === null) return undefined;
  const { type, tabId, direction } = message as Record<string, unknown>;
  if (type === 'new-tab') return { type };
  if (typeof tabId !== 'string') return undefined;
  switch (type) {
    case 'select-tab':
    case 'close-tab':
    case 'duplicate-tab':
      return { type, tabId };
    case 'move-tab':
      return typeof direction === 'string' ? { type, tabId, direction } : { type, tabId };
    default:
      return undefined;
  }
}

export interface RemoteActionResult {
  readonly state: WindowState;
  /** A warning to post back to the viewer on the tabs channel. */
  readonly notice?: string;
  /** The viewer should be sent the screen now shown. */
  readonly replay?: boolean;
  /** What a close did, for the shell to carry out (a close of the window, or a question). */
  readonly close?: CloseTabOutcome;
}

/** Applies a viewer's tab action to the current workspace. */
export function applyRemoteTabAction(
  state: WindowState,
  action: RemoteTabAction,
  check: TabWorkCheck,
  /** The folder the tab's active pane's shell reports now, if any. */
  reportedFolderOf: (tab: Tab) => string | undefined,
  makeId: IdMaker = randomId,
): RemoteActionResult {
  switch (action.type) {
    case 'new-tab':
      return {
        state: newTab(state, reportedFolderOf(activeTabOf(currentWorkspace(state))), makeId),
      };
    case 'select-tab': {
      const tab = findTab(state, action.tabId);
      if (tab === undefined || tab.kind === 'orchestration') return { state };
      return { state: selectTab(state, tab.id), replay: true };
    }
    case 'close-tab': {
      const notice = remoteCloseRefusal(state, action.tabId, check);
      if (notice !== undefined) return { state, notice };
      const closed = requestCloseTab(state, action.tabId, check);
      return { state: closed.state, close: closed.outcome };
    }
    case 'duplicate-tab': {
      const tab = findTab(state, action.tabId);
      if (tab === undefined) return { state };
      return { state: duplicateTab(state, tab.id, reportedFolderOf(tab), makeId) };
    }
    case 'move-tab':
      if (action.direction === undefined) return { state };
      return {
        state: moveTab(state, action.tabId, action.direction === 'left' ? 'left' : 'right'),
      };
  }
}
