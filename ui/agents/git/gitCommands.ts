// Thin wrappers over the native git and GitHub commands. Each sends exactly its command's keys
// with the interface's defaults, answers what the command answers and rejects with its error
// text. A host that is not given goes over as null: the command then runs on this machine.
import { invoke } from '../../bridge/commands';
import type {
  CommitResult,
  GhAuthStatus,
  MergeResult,
  PullRequestCreated,
  PushResult,
  RemoteInfo,
  WorktreeOperation,
  WorktreeStatus,
} from '../../bridge/records';

export type Host = string | null | undefined;

const hostOf = (host: Host): string | null => host ?? null;

export function gitRepoRoot(path: string, host?: Host): Promise<string> {
  return invoke('git_repo_root', { path, host: hostOf(host) });
}

export function gitInitRepo(path: string, host?: Host): Promise<string> {
  return invoke('git_init_repo', { path, host: hostOf(host) });
}

export interface WorktreeAddOptions {
  repoPath: string;
  worktreePath: string;
  branch: string;
  base?: string | null;
  host?: Host;
}

export async function gitWorktreeAdd(options: WorktreeAddOptions): Promise<void> {
  const { host, base, ...rest } = options;
  await invoke('git_worktree_add', {
    ...rest,
    ...(base === undefined || base === null ? {} : { base }),
    host: hostOf(host),
  });
}

export interface WorktreeRemoveOptions {
  repoPath: string;
  worktreePath: string;
  force?: boolean | null;
  host?: Host;
}

export async function gitWorktreeRemove(options: WorktreeRemoveOptions): Promise<void> {
  await invoke('git_worktree_remove', {
    repoPath: options.repoPath,
    worktreePath: options.worktreePath,
    force: options.force ?? false,
    host: hostOf(options.host),
  });
}

export function gitWorktreeDiff(worktreePath: string, base: string, host?: Host): Promise<string> {
  return invoke('git_worktree_diff', { worktreePath, base, host: hostOf(host) });
}

export function gitWorktreeStatus(
  worktreePath: string,
  base?: string | null,
  host?: Host,
): Promise<WorktreeStatus> {
  return invoke('git_worktree_status', {
    worktreePath,
    ...(base === undefined ? {} : { base }),
    host: hostOf(host),
  });
}

export function gitDefaultBaseBranch(repoPath: string, host?: Host): Promise<string> {
  return invoke('git_default_base_branch', { repoPath, host: hostOf(host) });
}

export function gitCommitAll(
  worktreePath: string,
  message: string,
  host?: Host,
): Promise<CommitResult> {
  return invoke('git_commit_all', { worktreePath, message, host: hostOf(host) });
}

export function gitMergeIntoBase(
  repoPath: string,
  branch: string,
  base: string,
  host?: Host,
): Promise<MergeResult> {
  return invoke('git_merge_into_base', { repoPath, branch, base, host: hostOf(host) });
}

export function gitSquashMergeIntoBase(
  repoPath: string,
  branch: string,
  base: string,
  message: string,
  host?: Host,
): Promise<MergeResult> {
  return invoke('git_squash_merge_into_base', {
    repoPath,
    branch,
    base,
    message,
    host: hostOf(host),
  });
}

export function gitRebaseOntoBase(
  worktreePath: string,
  base: string,
  host?: Host,
): Promise<string> {
  return invoke('git_rebase_onto_base', { worktreePath, base, host: hostOf(host) });
}

export function gitWorktreeOperation(
  worktreePath: string,
  host?: Host,
): Promise<WorktreeOperation> {
  return invoke('git_worktree_operation', { worktreePath, host: hostOf(host) });
}

export async function gitContinueOperation(worktreePath: string, host?: Host): Promise<void> {
  await invoke('git_continue_operation', { worktreePath, host: hostOf(host) });
}

export async function gitAbortOperation(worktreePath: string, host?: Host): Promise<void> {
  await invoke('git_abort_operation', { worktreePath, host: hostOf(host) });
}

export async function gitDiscardChanges(worktreePath: string, host?: Host): Promise<void> {
  await invoke('git_discard_changes', { worktreePath, host: hostOf(host) });
}

export interface PushBranchOptions {
  repoPath: string;
  branch: string;
  remote?: string | null;
  setUpstream?: boolean | null;
  host?: Host;
}

export function gitPushBranch(options: PushBranchOptions): Promise<PushResult> {
  return invoke('git_push_branch', {
    repoPath: options.repoPath,
    branch: options.branch,
    remote: options.remote ?? null,
    setUpstream: options.setUpstream ?? true,
    host: hostOf(options.host),
  });
}

// Always asks about origin: the remote parameter is accepted for the callers' sake only.
export function gitRemoteInfo(
  repoPath: string,
  _remote?: string | null,
  host?: Host,
): Promise<RemoteInfo | null> {
  return invoke('git_remote_info', { repoPath, remote: null, host: hostOf(host) });
}

export function ghStatus(host?: Host): Promise<GhAuthStatus> {
  return invoke('gh_status', { host: hostOf(host) });
}

export function ghPrView(repoPath: string, branch: string, host?: Host): Promise<string | null> {
  return invoke('gh_pr_view', { repoPath, branch, host: hostOf(host) });
}

export interface PrCreateOptions {
  repoPath: string;
  branch: string;
  base: string;
  title: string;
  body: string;
  draft?: boolean | null;
  host?: Host;
}

export function ghPrCreate(options: PrCreateOptions): Promise<PullRequestCreated> {
  return invoke('gh_pr_create', {
    repoPath: options.repoPath,
    branch: options.branch,
    base: options.base,
    title: options.title,
    body: options.body,
    draft: options.draft ?? false,
    host: hostOf(options.host),
  });
}
