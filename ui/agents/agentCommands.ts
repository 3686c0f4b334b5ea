// Thin wrappers over the native agent commands. Each sends its command's keys, answers what
// the command answers and rejects with its error text unchanged. Commands that start an agent
// or write its transcript carry the sealing choice of the settings unless the caller gives one.
import { invoke } from '../bridge/commands';
import type { AgentWorkspace, AgentWorkspacePatch, BootstrapStep } from '../bridge/records';
import { getSettings } from '../settings/settingsStore';

export { openInEditor, openUrl } from './git/desktopOpeners';

export function listAgentWorkspaces(): Promise<AgentWorkspace[]> {
  return invoke('agent_workspace_list');
}

export async function upsertAgentWorkspace(workspace: AgentWorkspace): Promise<void> {
  await invoke('agent_workspace_upsert', { workspace });
}

export function patchAgentWorkspace(
  id: string,
  patch: AgentWorkspacePatch,
): Promise<AgentWorkspace> {
  return invoke('agent_workspace_patch', { id, patch });
}

export async function deleteAgentWorkspace(id: string): Promise<void> {
  await invoke('agent_workspace_delete', { id });
}

/** The sealing choice of the current settings (sealed unless turned off). */
function encryptTranscriptsSetting(): boolean {
  return getSettings().encryptAgentTranscripts !== false;
}

export interface AgentSpawnOptions {
  workspaceId: string;
  binary: string;
  args: string[];
  cwd: string;
  env?: Record<string, string>;
  execution?: string | null;
  host?: string | null;
  tmuxSession?: string | null;
  encryptTranscripts?: boolean;
}

/** Starts the agent; resolves with its process id. */
export function agentSpawn(options: AgentSpawnOptions): Promise<number> {
  const { env, execution, host, tmuxSession, encryptTranscripts, ...rest } = options;
  return invoke('agent_spawn', {
    ...rest,
    ...(env === undefined ? {} : { env }),
    execution: execution ?? 'local',
    host: host ?? null,
    tmuxSession: tmuxSession ?? null,
    encryptTranscripts: encryptTranscripts ?? encryptTranscriptsSetting(),
  });
}

/** The install commands the worktree's files call for; nothing runs. */
export function agentBootstrapDetect(
  worktreePath: string,
  host?: string | null,
): Promise<BootstrapStep[]> {
  return invoke('agent_bootstrap_detect', { worktreePath, host: host ?? null });
}

export function agentBootstrapRun(
  workspaceId: string,
  worktreePath: string,
  host?: string | null,
  encryptTranscripts?: boolean,
): Promise<BootstrapStep[]> {
  return invoke('agent_bootstrap_run', {
    workspaceId,
    worktreePath,
    host: host ?? null,
    encryptTranscripts: encryptTranscripts ?? encryptTranscriptsSetting(),
  });
}

const utf8 = new TextEncoder();

/** Types into the agent's terminal: text goes as UTF-8, bytes as they are. */
export async function agentWrite(workspaceId: string, data: string | Uint8Array): Promise<void> {
  await invoke('agent_write', {
    workspaceId,
    data: typeof data === 'string' ? utf8.encode(data) : data,
  });
}

export async function agentKill(workspaceId: string): Promise<void> {
  await invoke('agent_kill', { workspaceId });
}

export function agentIsRunning(workspaceId: string): Promise<boolean> {
  return invoke('agent_is_running', { workspaceId });
}

export function tmuxSessionAlive(session: string): Promise<boolean> {
  return invoke('tmux_session_alive', { session });
}

export function detectRuntimeBinary(binary: string, host?: string | null): Promise<boolean> {
  return invoke('agent_runtime_detect', { binary, host: host ?? null });
}

export function defaultWorktreeRoot(host?: string | null): Promise<string> {
  return invoke('agent_default_worktree_root', { host: host ?? null });
}

export async function openNotificationSettings(): Promise<void> {
  await invoke('open_notification_settings');
}

export async function sendTestNotification(): Promise<void> {
  await invoke('notify_user', {
    title: 'pendra',
    body: "Notifications are working. You'll see one when an agent needs input.",
  });
}
