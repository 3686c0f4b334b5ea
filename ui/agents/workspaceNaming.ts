// Names derived from a workspace: its id, its branch, its tmux session and its title.
import type { AgentWorkspace } from '../bridge/records';

/** Characters a notification title keeps of a task. */
const TITLE_TASK_CHARS = 60;

/** A random v4 UUID; where the platform has no generator, a time-and-random id. */
export function makeWorkspaceId(): string {
  const cryptoApi = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (typeof cryptoApi?.randomUUID === 'function') return cryptoApi.randomUUID();
  return `ws-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

/** pendra/<runtime, safe characters only>/<first 8 characters of the id without hyphens>. */
export function defaultBranchName(runtime: string, workspaceId: string): string {
  const safeRuntime = runtime.replace(/[^A-Za-z0-9-]/g, '-');
  return `pendra/${safeRuntime}/${workspaceId.replace(/-/g, '').slice(0, 8)}`;
}

/** The record's tmux session when it names one (an empty name too), else pendra-<id>. */
export function tmuxSessionName(workspace: Pick<AgentWorkspace, 'id' | 'tmuxSession'>): string {
  return typeof workspace.tmuxSession === 'string'
    ? workspace.tmuxSession
    : `pendra-${workspace.id}`;
}

/** The label, else the start of the task, else "Agent". */
export function workspaceTitle(workspace: Pick<AgentWorkspace, 'label' | 'task'>): string {
  const label = (workspace.label ?? '').trim();
  if (label !== '') return label;
  const task = workspace.task ?? '';
  if (task !== '') return Array.from(task).slice(0, TITLE_TASK_CHARS).join('');
  return 'Agent';
}
