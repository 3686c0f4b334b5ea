import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { commandSpecs } from '../../bridge/commands';
import { fakeNative, fail, type FakeNative } from './fakeNative';
import * as git from './gitCommands';

let native: FakeNative;
beforeEach(() => {
  native = fakeNative();
  vi.stubGlobal('window', { __PENDRA__: native.bridge });
});
afterEach(() => {
  vi.unstubAllGlobals();
});

interface Row {
  name: string;
  call: () => Promise<unknown>;
  cmd: string;
  sent: Record<string, unknown>;
}

const rows: Row[] = [
  {
    name: 'repo root',
    call: () => git.gitRepoRoot('/r'),
    cmd: 'git_repo_root',
    sent: { path: '/r', host: null },
  },
  {
    name: 'repo root on a host',
    call: () => git.gitRepoRoot('/r', 'box'),
    cmd: 'git_repo_root',
    sent: { path: '/r', host: 'box' },
  },
  {
    name: 'init',
    call: () => git.gitInitRepo('/r', null),
    cmd: 'git_init_repo',
    sent: { path: '/r', host: null },
  },
  {
    name: 'worktree add without base',
    call: () => git.gitWorktreeAdd({ repoPath: '/r', worktreePath: '/w', branch: 'b' }),
    cmd: 'git_worktree_add',
    sent: { repoPath: '/r', worktreePath: '/w', branch: 'b', host: null },
  },
  {
    name: 'worktree add with a null base',
    call: () => git.gitWorktreeAdd({ repoPath: '/r', worktreePath: '/w', branch: 'b', base: null }),
    cmd: 'git_worktree_add',
    sent: { repoPath: '/r', worktreePath: '/w', branch: 'b', host: null },
  },
  {
    name: 'worktree add with an empty base and a host',
    call: () =>
      git.gitWorktreeAdd({ repoPath: '/r', worktreePath: '/w', branch: 'b', base: '', host: 'h' }),
    cmd: 'git_worktree_add',
    sent: { repoPath: '/r', worktreePath: '/w', branch: 'b', base: '', host: 'h' },
  },
  {
    name: 'worktree remove defaults force to false',
    call: () => git.gitWorktreeRemove({ repoPath: '/r', worktreePath: '/w' }),
    cmd: 'git_worktree_remove',
    sent: { repoPath: '/r', worktreePath: '/w', force: false, host: null },
  },
  {
    name: 'worktree remove with force',
    call: () => git.gitWorktreeRemove({ repoPath: '/r', worktreePath: '/w', force: true }),
    cmd: 'git_worktree_remove',
    sent: { repoPath: '/r', worktreePath: '/w', force: true, host: null },
  },
  {
    name: 'diff',
    call: () => git.gitWorktreeDiff('/w', 'HEAD'),
    cmd: 'git_worktree_diff',
    sent: { worktreePath: '/w', base: 'HEAD', host: null },
  },
  {
    name: 'status leaves out an undefined base',
    call: () => git.gitWorktreeStatus('/w', undefined),
    cmd: 'git_worktree_status',
    sent: { worktreePath: '/w', host: null },
  },
  {
    name: 'status sends a null base as null',
    call: () => git.gitWorktreeStatus('/w', null, 'h'),
    cmd: 'git_worktree_status',
    sent: { worktreePath: '/w', base: null, host: 'h' },
  },
  {
    name: 'status with a base',
    call: () => git.gitWorktreeStatus('/w', 'main'),
    cmd: 'git_worktree_status',
    sent: { worktreePath: '/w', base: 'main', host: null },
  },
  {
    name: 'default base',
    call: () => git.gitDefaultBaseBranch('/r'),
    cmd: 'git_default_base_branch',
    sent: { repoPath: '/r', host: null },
  },
  {
    name: 'commit keeps the message as given',
    call: () => git.gitCommitAll('/w', '  msg\n'),
    cmd: 'git_commit_all',
    sent: { worktreePath: '/w', message: '  msg\n', host: null },
  },
  {
    name: 'merge',
    call: () => git.gitMergeIntoBase('/r', 'b', 'main'),
    cmd: 'git_merge_into_base',
    sent: { repoPath: '/r', branch: 'b', base: 'main', host: null },
  },
  {
    name: 'squash',
    call: () => git.gitSquashMergeIntoBase('/r', 'b', 'main', 'm'),
    cmd: 'git_squash_merge_into_base',
    sent: { repoPath: '/r', branch: 'b', base: 'main', message: 'm', host: null },
  },
  {
    name: 'rebase',
    call: () => git.gitRebaseOntoBase('/w', 'main'),
    cmd: 'git_rebase_onto_base',
    sent: { worktreePath: '/w', base: 'main', host: null },
  },
  {
    name: 'operation',
    call: () => git.gitWorktreeOperation('/w'),
    cmd: 'git_worktree_operation',
    sent: { worktreePath: '/w', host: null },
  },
  {
    name: 'continue',
    call: () => git.gitContinueOperation('/w'),
    cmd: 'git_continue_operation',
    sent: { worktreePath: '/w', host: null },
  },
  {
    name: 'abort',
    call: () => git.gitAbortOperation('/w'),
    cmd: 'git_abort_operation',
    sent: { worktreePath: '/w', host: null },
  },
  {
    name: 'discard',
    call: () => git.gitDiscardChanges('/w'),
    cmd: 'git_discard_changes',
    sent: { worktreePath: '/w', host: null },
  },
  {
    name: 'push defaults: remote null, upstream on',
    call: () => git.gitPushBranch({ repoPath: '/r', branch: 'b' }),
    cmd: 'git_push_branch',
    sent: { repoPath: '/r', branch: 'b', remote: null, setUpstream: true, host: null },
  },
  {
    name: 'push keeps an explicit false and an empty remote',
    call: () => git.gitPushBranch({ repoPath: '/r', branch: 'b', remote: '', setUpstream: false }),
    cmd: 'git_push_branch',
    sent: { repoPath: '/r', branch: 'b', remote: '', setUpstream: false, host: null },
  },
  {
    name: 'remote info always asks for origin',
    call: () => git.gitRemoteInfo('/r', 'upstream', 'h'),
    cmd: 'git_remote_info',
    sent: { repoPath: '/r', remote: null, host: 'h' },
  },
  { name: 'gh status', call: () => git.ghStatus(), cmd: 'gh_status', sent: { host: null } },
  {
    name: 'pr view',
    call: () => git.ghPrView('/r', 'b'),
    cmd: 'gh_pr_view',
    sent: { repoPath: '/r', branch: 'b', host: null },
  },
  {
    name: 'pr create defaults draft to false',
    call: () => git.ghPrCreate({ repoPath: '/r', branch: 'b', base: 'main', title: 't', body: '' }),
    cmd: 'gh_pr_create',
    sent: {
      repoPath: '/r',
      branch: 'b',
      base: 'main',
      title: 't',
      body: '',
      draft: false,
      host: null,
    },
  },
  {
    name: 'pr create as a draft',
    call: () =>
      git.ghPrCreate({
        repoPath: '/r',
        branch: 'b',
        base: 'm',
        title: 't',
        body: 'x',
        draft: true,
      }),
    cmd: 'gh_pr_create',
    sent: {
      repoPath: '/r',
      branch: 'b',
      base: 'm',
      title: 't',
      body: 'x',
      draft: true,
      host: null,
    },
  },
];

describe('git wrappers', () => {
  it.each(rows)('$name sends exactly its keys', async ({ call, cmd, sent }) => {
    native.handlers[cmd] = () => null;
    await call();
    expect(native.calls).toEqual([{ cmd, args: sent }]);
    // Every key sent is one the native command reads.
    const known = commandSpecs[cmd as keyof typeof commandSpecs].args.map((arg) => arg.key);
    for (const key of Object.keys(sent)) expect(known).toContain(key);
  });

  it('answers what the command answers', async () => {
    native.handlers.git_worktree_status = () => ({
      branch: 'b',
      staged: 1,
      unstaged: 0,
      untracked: 2,
      ahead: 3,
      behind: 0,
    });
    native.handlers.git_worktree_add = () => null;
    await expect(git.gitWorktreeStatus('/w')).resolves.toMatchObject({ untracked: 2, ahead: 3 });
    await expect(
      git.gitWorktreeAdd({ repoPath: '/r', worktreePath: '/w', branch: 'b' }),
    ).resolves.toBeUndefined();
  });

  it('rejects with the command error text unchanged', async () => {
    native.handlers.git_commit_all = () => fail('Nothing to commit');
    await expect(git.gitCommitAll('/w', 'm')).rejects.toBe('Nothing to commit');
  });
});
