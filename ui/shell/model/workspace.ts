import type { Tab } from './tab';

export interface Workspace {
  /** Kept in storage, so a restored workspace keeps its id. */
  readonly id: string;
  /** Shown as the workspace's tile letter and tooltip. */
  readonly name: string;
  /** In display order; never empty. */
  readonly tabs: readonly Tab[];
  readonly activeTabId: string;
}

/** The workspace's active tab, or its first tab when the active id is not among them. */
export function activeTabOf(workspace: Workspace): Tab {
  const tab = workspace.tabs.find((t) => t.id === workspace.activeTabId) ?? workspace.tabs[0];
  if (tab === undefined) throw new Error(`workspace ${workspace.id} has no tabs`);
  return tab;
}
