import type { AgentWorkspace } from '../bridge/records';

/** The ssh host an agent workspace's git and GitHub commands run on, or nothing for local ones. */
export function workspaceHost(workspace: Pick<AgentWorkspace, 'execution' | 'sshHost'>) {
  return workspace.execution === 'ssh' ? (workspace.sshHost ?? undefined) : undefined;
}
