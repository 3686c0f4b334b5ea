// Starting an agent: a worktree on a fresh branch of the repository, the workspace record, the
// optional dependency install, the hand-off of the chosen MCP servers, and the agent itself.
import type { AgentWorkspace, BootstrapStep } from '../../bridge/records';
import { getSettings } from '../../settings/settingsStore';
import { agentMcpInjection, buildAgentContextBlock, contextServers } from '../agentContext';
import {
  agentBootstrapDetect,
  agentBootstrapRun,
  agentSpawn,
  defaultBranchName,
  defaultWorktreeRoot,
  ensureAgentEventStream,
  makeWorkspaceId,
  saveWorkspace,
} from '../agentStore';
import { gitRepoRoot, gitWorktreeAdd } from '../git/gitCommands';
import { findAgentRuntime, type ExecutionMode } from './agentRuntimes';

export interface LaunchRequest {
  /** The trimmed task. */
  task: string;
  /** The trimmed label; empty for none. */
  label: string;
  runtimeId: string;
  mode: ExecutionMode;
  /** The ssh host in mode "ssh", else none. */
  host: string | undefined;
  /** The trimmed working folder. */
  folder: string;
  /** The repository root when the folder was checked already. */
  knownRoot: string | undefined;
  autoInstall: boolean;
  /**
   * Asked with the install commands found in the new worktree before any of them runs; they
   * run only when it answers true. The project's files decide what runs, so the user sees it
   * first.
   */
  confirmInstall(steps: BootstrapStep[]): Promise<boolean>;
  skipPermissions: boolean;
}

/** The worktree folder of a branch: one folder under the root, its name the branch's. */
export function worktreeFolder(root: string, branch: string): string {
  return `${root.replace(/\/+$/, '')}/${branch.replace(/\//g, '-')}`;
}

/**
 * Runs the launch; resolves with the new workspace's id. Whatever was done before a failure
 * stays (a worktree already made is kept); a failing install or start leaves the record
 * "errored" with the failure in its notes.
 */
export async function launchAgent(request: LaunchRequest): Promise<string> {
  await ensureAgentEventStream();
  const runtime = findAgentRuntime(request.runtimeId);
  if (runtime === undefined) throw new Error('Unknown runtime');
  const { host, mode } = request;
  const repoPath = request.knownRoot ?? (await gitRepoRoot(request.folder, host));
  const id = makeWorkspaceId();
  const branch = defaultBranchName(runtime.id, id);
  const worktreePath = worktreeFolder(await defaultWorktreeRoot(host), branch);
  const tmuxSession = mode === 'tmux' ? `pendra-${id}` : undefined;
  const sshHost = mode === 'ssh' ? host : undefined;

  const settings = getSettings();
  // A remote agent cannot reach the MCP servers of this machine.
  const injection =
    mode === 'ssh' ? { args: [], env: {} } : await agentMcpInjection(settings, runtime.id);
  const handsOff = injection.args.length > 0 || Object.keys(injection.env).length > 0;
  const agentText = handsOff
    ? request.task + buildAgentContextBlock(contextServers(settings))
    : request.task;

  await gitWorktreeAdd({ repoPath, worktreePath, branch, host });

  const createdAt = Date.now();
  const record: AgentWorkspace = {
    id,
    repoPath,
    worktreePath,
    branch,
    runtime: runtime.id,
    task: request.task,
    status: 'running',
    createdAt,
    startedAt: createdAt,
    ...(request.label === '' ? {} : { label: request.label }),
    execution: mode,
    ...(sshHost === undefined ? {} : { sshHost }),
    ...(tmuxSession === undefined ? {} : { tmuxSession }),
    ...(request.skipPermissions ? { skipPermissions: true } : {}),
  };
  await saveWorkspace(record);

  try {
    if (request.autoInstall) {
      await installDependencies(id, worktreePath, host, request.confirmInstall).catch(
        (error: unknown) => {
          // The agent can install what it needs itself.
          console.error('bootstrap failed', error);
        },
      );
    }
    await agentSpawn({
      workspaceId: id,
      binary: runtime.binary,
      args: [
        ...runtime.buildArgs(agentText, { skipPermissions: request.skipPermissions }),
        ...injection.args,
      ],
      cwd: worktreePath,
      ...(Object.keys(injection.env).length > 0 ? { env: injection.env } : {}),
      execution: mode,
      host: host ?? null,
      tmuxSession: tmuxSession ?? null,
    });
  } catch (error) {
    const now = Date.now();
    // The start's own failure is what the user must see, even if this save fails too.
    await saveWorkspace({
      ...record,
      status: 'errored',
      createdAt: now,
      startedAt: now,
      completedAt: now,
      notes: messageOf(error),
    }).catch(() => {});
    throw error;
  }
  return id;
}

async function installDependencies(
  id: string,
  worktreePath: string,
  host: string | undefined,
  confirm: LaunchRequest['confirmInstall'],
): Promise<void> {
  const steps = await agentBootstrapDetect(worktreePath, host);
  if (steps.length === 0 || !(await confirm(steps))) return;
  await agentBootstrapRun(id, worktreePath, host);
}

export const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : String(error);
