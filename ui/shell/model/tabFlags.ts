// The flags a tab shows besides its title: recent output and the state of agents working in its
// folders. Records are replaced only when a flag really changes, so a steady stream of reports
// does not redraw the tab bar.
import type { Tab } from './tab';
import { updateTab } from './tabOperations';
import { updateCurrentWorkspace, type WindowState } from './windowState';

export function markTabActivity(state: WindowState, tabId: string): WindowState {
  return updateTab(state, tabId, (tab) => (tab.hasActivity ? tab : { ...tab, hasActivity: true }));
}

export function clearTabActivity(state: WindowState, tabId: string): WindowState {
  return updateTab(state, tabId, (tab) => (tab.hasActivity ? { ...tab, hasActivity: false } : tab));
}

/** What the agent-herding server says about the agents working in a tab's folders. */
export type AgentTabStatus = 'blocked' | 'working' | undefined;

/** `needsAttention` exactly for "blocked", `agentWorking` exactly for "working". */
export function applyAgentStatus(
  state: WindowState,
  statusOf: (tab: Tab) => AgentTabStatus,
): WindowState {
  return updateCurrentWorkspace(state, (workspace) => {
    let changed = false;
    const tabs = workspace.tabs.map((tab) => {
      const status = statusOf(tab);
      const needsAttention = status === 'blocked';
      const agentWorking = status === 'working';
      if (
        Boolean(tab.needsAttention) === needsAttention &&
        Boolean(tab.agentWorking) === agentWorking
      ) {
        return tab;
      }
      changed = true;
      return { ...tab, needsAttention, agentWorking };
    });
    return changed ? { ...workspace, tabs } : workspace;
  });
}
