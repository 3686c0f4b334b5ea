// Closing tabs: the question asked when work would be lost, the recently closed list, and the
// removal itself.
import { tabDisplayName, type Tab } from './tab';
import { findTab } from './tabOperations';
import {
  closeWorkspace,
  currentWorkspace,
  maxClosedTabs,
  updateCurrentWorkspace,
  type WindowState,
} from './windowState';

/** What the shell knows about a tab's live panes, which the records do not hold. */
export interface TabWorkCheck {
  /** One of the tab's terminals runs a command (its last prompt mark is "command started"). */
  hasRunningCommand(tab: Tab): boolean;
  /** One of the tab's editor panes has unsaved changes. */
  hasUnsavedEditor(tab: Tab): boolean;
}

/** The pending question of a close. */
export interface CloseConfirmation {
  readonly kind: 'tab' | 'window' | 'workspace';
  /** Set for kind "tab". */
  readonly tabId?: string;
  /** Set for kind "workspace". */
  readonly workspaceId?: string;
  /** Names of the tabs concerned that run a command. */
  readonly processes: readonly string[];
  /** Names of the tabs concerned that hold unsaved editor changes. */
  readonly unsaved: readonly string[];
}

export type CloseTabOutcome =
  | { readonly kind: 'none' }
  | { readonly kind: 'closed' }
  /** The workspace's last tab was closed with nothing to lose: the window closes. */
  | { readonly kind: 'close-window' }
  | { readonly kind: 'confirm'; readonly confirmation: CloseConfirmation };

function confirmationFor(
  kind: CloseConfirmation['kind'],
  tabs: readonly Tab[],
  check: TabWorkCheck,
  tabId?: string,
): CloseConfirmation | undefined {
  const processes = tabs.filter((t) => check.hasRunningCommand(t)).map(tabDisplayName);
  const unsaved = tabs.filter((t) => check.hasUnsavedEditor(t)).map(tabDisplayName);
  if (processes.length === 0 && unsaved.length === 0) return undefined;
  return tabId === undefined ? { kind, processes, unsaved } : { kind, tabId, processes, unsaved };
}

/**
 * Closes a tab of the current workspace, asking first when work would be lost. The workspace's
 * last tab closes the window instead. Any other tab's folder goes to the front of the recently
 * closed list before the question, so it can be reopened even after the user cancels.
 */
export function requestCloseTab(
  state: WindowState,
  tabId: string,
  check: TabWorkCheck,
): { state: WindowState; outcome: CloseTabOutcome } {
  const tab = findTab(state, tabId);
  if (tab === undefined) return { state, outcome: { kind: 'none' } };

  if (currentWorkspace(state).tabs.length === 1) {
    const confirmation = confirmationFor('window', [tab], check);
    return {
      state,
      outcome:
        confirmation === undefined ? { kind: 'close-window' } : { kind: 'confirm', confirmation },
    };
  }

  const closedTabs = [tab.cwd === undefined ? {} : { cwd: tab.cwd }, ...state.closedTabs].slice(
    0,
    maxClosedTabs,
  );
  const remembered: WindowState = { ...state, closedTabs };
  const confirmation = confirmationFor('tab', [tab], check, tab.id);
  if (confirmation !== undefined)
    return { state: remembered, outcome: { kind: 'confirm', confirmation } };
  return { state: closeTabNow(remembered, tabId), outcome: { kind: 'closed' } };
}

/**
 * Removes a tab at once; never the workspace's last one. When it was active, the tab that moves
 * into its place becomes active (the new last tab when it was last).
 */
export function closeTabNow(state: WindowState, tabId: string): WindowState {
  return updateCurrentWorkspace(state, (workspace) => {
    if (workspace.tabs.length <= 1) return workspace;
    const at = workspace.tabs.findIndex((t) => t.id === tabId);
    if (at < 0) return workspace;
    const tabs = workspace.tabs.filter((_, i) => i !== at);
    const activeTabId =
      workspace.activeTabId === tabId
        ? (tabs[Math.min(at, tabs.length - 1)] as Tab).id
        : workspace.activeTabId;
    return { ...workspace, tabs, activeTabId };
  });
}

/** The dialog's description: what would be lost, in whole sentences. */
export function closeWarningText(confirmation: CloseConfirmation): string {
  const sentences: string[] = [];
  const { unsaved, processes } = confirmation;
  if (unsaved.length === 1) sentences.push(`${unsaved[0]} has unsaved changes that will be lost.`);
  else if (unsaved.length > 1)
    sentences.push(`${unsaved.length} files have unsaved changes that will be lost.`);
  if (processes.length > 0) {
    if (confirmation.kind === 'tab') {
      sentences.push('This tab has a running process that will be terminated.');
    } else {
      const one = processes.length === 1;
      sentences.push(
        `${processes.length} ${one ? 'tab has' : 'tabs have'} running processes that will be terminated.`,
      );
    }
  }
  return sentences.join(' ');
}

export interface CloseConfirmationTexts {
  readonly title: string;
  readonly description: string;
  readonly confirmLabel: string;
  readonly cancelLabel: string;
}

export function closeConfirmationTexts(confirmation: CloseConfirmation): CloseConfirmationTexts {
  const title =
    confirmation.unsaved.length > 0
      ? 'Discard unsaved changes?'
      : confirmation.kind === 'tab'
        ? 'Close tab?'
        : confirmation.kind === 'workspace'
          ? 'Close workspace?'
          : 'Quit pendra?';
  return {
    title,
    description: closeWarningText(confirmation),
    confirmLabel:
      confirmation.kind === 'tab'
        ? 'Close Tab'
        : confirmation.kind === 'workspace'
          ? 'Close Workspace'
          : 'Quit',
    cancelLabel: 'Cancel',
  };
}

/**
 * Why a remote viewer's request to close a tab is refused, or undefined when the close may go
 * through `requestCloseTab` (which then asks nothing). Work that would be lost has to be dealt
 * with on the host, where the user can see it.
 */
export function remoteCloseRefusal(
  state: WindowState,
  tabId: string,
  check: TabWorkCheck,
): string | undefined {
  const tabs = currentWorkspace(state).tabs;
  if (tabs.filter((t) => t.kind !== 'orchestration').length <= 1)
    return 'The last tab cannot be closed.';
  const tab = tabs.find((t) => t.id === tabId);
  if (tab !== undefined && (check.hasUnsavedEditor(tab) || check.hasRunningCommand(tab))) {
    const name = tab.customTitle || tab.title || 'That tab';
    return `${name} needs attention on the host before it can close.`;
  }
  return undefined;
}

/**
 * Closes a workspace, asking first when one of its tabs runs a command or holds unsaved changes,
 * as closing such a tab does. The window's last workspace is never closed.
 */
export function requestCloseWorkspace(
  state: WindowState,
  workspaceId: string,
  check: TabWorkCheck,
): { state: WindowState; confirmation?: CloseConfirmation } {
  const workspace = state.workspaces.find((w) => w.id === workspaceId);
  if (workspace === undefined || state.workspaces.length <= 1) return { state };
  const asked = confirmationFor('workspace', workspace.tabs, check);
  if (asked !== undefined) return { state, confirmation: { ...asked, workspaceId } };
  return { state: closeWorkspace(state, workspaceId) };
}
