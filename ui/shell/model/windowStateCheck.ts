// The invariants every window state keeps. The operations keep them by construction; a layout
// read back from storage is checked against them before the window uses it.
import { listPanes, type PaneTree } from './paneTree';
import type { WindowState } from './windowState';

/** The first broken invariant as "where: what", or undefined when the state is sound. */
export function findWindowStateProblem(state: WindowState): string | undefined {
  if (state.workspaces.length === 0) return 'window: no workspaces';
  const workspaceIds = new Set<string>();
  const tabIds = new Set<string>();
  const nodeIds = new Set<string>();

  const checkTree = (tree: PaneTree, where: string): string | undefined => {
    const id = tree.kind === 'leaf' ? tree.pane.id : tree.id;
    if (typeof id !== 'string' || id === '') return `${where}: missing id`;
    if (nodeIds.has(id)) return `${where}: id ${id} is used twice`;
    nodeIds.add(id);
    if (tree.kind === 'leaf') return undefined;
    if (tree.children.length < 2) return `${where}: a split needs two or more children`;
    if (tree.sizes.length !== tree.children.length) {
      return `${where}: ${tree.children.length} children but ${tree.sizes.length} sizes`;
    }
    if (!tree.sizes.every((s) => Number.isFinite(s) && s >= 0)) {
      return `${where}: sizes must be finite and not negative`;
    }
    for (const [i, child] of tree.children.entries()) {
      const problem = checkTree(child, `${where}.children[${i}]`);
      if (problem !== undefined) return problem;
    }
    return undefined;
  };

  for (const [w, workspace] of state.workspaces.entries()) {
    const where = `workspaces[${w}]`;
    if (workspaceIds.has(workspace.id)) return `${where}: id ${workspace.id} is used twice`;
    workspaceIds.add(workspace.id);
    if (workspace.tabs.length === 0) return `${where}: no tabs`;
    if (!workspace.tabs.some((t) => t.id === workspace.activeTabId)) {
      return `${where}: active tab ${workspace.activeTabId} is not among its tabs`;
    }
    for (const [t, tab] of workspace.tabs.entries()) {
      const tabWhere = `${where}.tabs[${t}]`;
      if (tabIds.has(tab.id)) return `${tabWhere}: id ${tab.id} is used twice`;
      tabIds.add(tab.id);
      const problem = checkTree(tab.paneTree, `${tabWhere}.tree`);
      if (problem !== undefined) return problem;
      if (!listPanes(tab.paneTree).some((p) => p.id === tab.activePaneId)) {
        return `${tabWhere}: active pane ${tab.activePaneId} is not in its tree`;
      }
    }
  }
  if (!workspaceIds.has(state.activeWorkspaceId)) {
    return `window: current workspace ${state.activeWorkspaceId} is not among its workspaces`;
  }
  return undefined;
}
