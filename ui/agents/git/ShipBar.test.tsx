// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WorktreeOperation, WorktreeStatus } from '../../bridge/records';
import { feedAgentOutput } from '../agentOutput';
import { fakeNative, fail, type FakeNative } from './fakeNative';
import { ShipBar } from './ShipBar';
import type { ShipWorkspace } from './useShipBar';

const workspace: ShipWorkspace = {
  id: 'ws1',
  repoPath: '/repo',
  worktreePath: '/wt/one',
  branch: 'agent/one',
  task: 'Add login. Then tests.',
  label: '',
  execution: 'local',
  sshHost: null,
};

const statusOf = (changes: Partial<WorktreeStatus>): WorktreeStatus => ({
  branch: 'agent/one',
  staged: 0,
  unstaged: 0,
  untracked: 0,
  ahead: 0,
  behind: 0,
  ...changes,
});

let native: FakeNative;
let status: WorktreeStatus;
let operation: WorktreeOperation;

beforeEach(() => {
  status = statusOf({ untracked: 2, unstaged: 1 });
  operation = { kind: 'clean', conflicts: [] };
  // The answers of a worktree with three changed paths on a GitHub repository; tests change them.
  native = fakeNative({
    git_worktree_status: () => status,
    git_worktree_operation: () => operation,
    git_default_base_branch: () => 'main',
    git_remote_info: () => ({
      name: 'origin',
      url: 'git@github.com:o/r.git',
      host: 'github.com',
      owner: 'o',
      repo: 'r',
      webUrl: 'https://github.com/o/r',
      provider: 'github',
    }),
    gh_status: () => ({
      installed: true,
      authed: true,
      account: 'me',
      host: 'github.com',
      raw: '',
    }),
    gh_pr_view: () => null,
  });
  window.__PENDRA__ = native.bridge;
  // Radix measures its menus; jsdom has no layout.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

afterEach(() => {
  cleanup();
  delete window.__PENDRA__;
  vi.unstubAllGlobals();
});

// The agent prints a line, as its output event would bring it; without animation frames the
// store tells the activity listeners at once.
function reportWorkspaceActivity(workspaceId: string): void {
  vi.stubGlobal('requestAnimationFrame', undefined);
  feedAgentOutput(workspaceId, 'working\n', Date.now());
}

async function showBar(props: { workspace?: ShipWorkspace; onAfterChange?: () => void } = {}) {
  const view = render(
    <ShipBar workspace={props.workspace ?? workspace} onAfterChange={props.onAfterChange} />,
  );
  // Loaded: the status has been read again with the base once the base was known.
  await waitFor(() =>
    expect(native.callsOf('git_worktree_status').some((args) => args.base === 'main')).toBe(true),
  );
  await act(async () => {});
  return view;
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

async function openMenu() {
  const trigger = button('More ship actions');
  act(() => {
    trigger.focus();
  });
  fireEvent.keyDown(trigger, { key: 'Enter' });
  return screen.findByRole('menu');
}

const menuItem = (menu: HTMLElement, name: string) => within(menu).getByRole('menuitem', { name });

describe('ShipBar loading', () => {
  it('reads status, operation, base, remote and GitHub with the workspace values', async () => {
    await showBar();
    expect(native.callsOf('git_worktree_status')[0]).toEqual({
      worktreePath: '/wt/one',
      host: null,
    });
    expect(native.callsOf('git_worktree_status').at(-1)).toEqual({
      worktreePath: '/wt/one',
      base: 'main',
      host: null,
    });
    expect(native.callsOf('git_default_base_branch')).toEqual([{ repoPath: '/repo', host: null }]);
    expect(native.callsOf('git_remote_info')).toEqual([
      { repoPath: '/repo', remote: null, host: null },
    ]);
    expect(native.callsOf('gh_pr_view').at(-1)).toEqual({
      repoPath: '/repo',
      branch: 'agent/one',
      host: null,
    });
    expect(screen.getByText('3 uncommitted · base main')).toBeTruthy();
  });

  it('sends the ssh host of an ssh workspace', async () => {
    await showBar({ workspace: { ...workspace, execution: 'ssh', sshHost: 'box' } });
    expect(native.calls.every((call) => call.args.host === 'box')).toBe(true);
  });

  it('treats load failures silently: no summary, no base, no remote, GitHub missing', async () => {
    for (const cmd of Object.keys(native.handlers)) native.handlers[cmd] = () => fail('boom');
    render(<ShipBar workspace={workspace} />);
    await waitFor(() => expect(native.callsOf('gh_status')).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByText(/uncommitted|clean/)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Push').title).toBe('No remote configured');
    expect(screen.queryByRole('button', { name: 'Open PR' })).toBeNull();
    expect(native.callsOf('gh_pr_view')).toHaveLength(0);
  });

  it('reads the status again once the agent has been quiet for 1500 ms', async () => {
    await showBar();
    const before = native.callsOf('git_worktree_status').length;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      act(() => reportWorkspaceActivity('ws1'));
      act(() => vi.advanceTimersByTime(700));
      act(() => reportWorkspaceActivity('ws1')); // restarts the quiet period
      act(() => vi.advanceTimersByTime(1400));
      expect(native.callsOf('git_worktree_status')).toHaveLength(before);
      act(() => vi.advanceTimersByTime(100));
      expect(native.callsOf('git_worktree_status')).toHaveLength(before + 1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('ShipBar enablement', () => {
  it.each([
    {
      name: 'dirty, nothing ahead',
      value: statusOf({ staged: 1 }),
      commit: true,
      push: false,
      pushTitle: 'Nothing to push',
      openPr: true,
    },
    {
      name: 'clean and never pushed, nothing ahead',
      value: statusOf({}),
      commit: false,
      push: false,
      pushTitle: 'Nothing to push',
      openPr: false,
    },
    {
      name: 'clean, two commits ahead',
      value: statusOf({ ahead: 2 }),
      commit: false,
      push: true,
      pushTitle: 'Push to origin',
      openPr: true,
    },
  ])('$name', async ({ value, commit, push, pushTitle, openPr }) => {
    status = value;
    await showBar();
    expect(button('Commit').disabled).toBe(!commit);
    expect(button('Commit').dataset.variant).toBe(commit ? 'default' : 'outline');
    expect(button('Push').disabled).toBe(!push);
    expect(button('Push').title).toBe(pushTitle);
    expect(button('Open PR').disabled).toBe(!openPr);
  });

  it.each([
    [
      'a gitlab remote',
      () => (native.handlers.git_remote_info = () => ({ provider: 'gitlab', name: 'origin' })),
    ],
    ['gh missing', () => (native.handlers.gh_status = () => ({ installed: false, authed: false }))],
    [
      'gh logged out',
      () => (native.handlers.gh_status = () => ({ installed: true, authed: false })),
    ],
  ])('offers no pull request with %s', async (_name, change) => {
    change();
    await showBar();
    expect(screen.queryByRole('button', { name: 'Open PR' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'View PR' })).toBeNull();
  });

  it('shows "View PR" for an open pull request and opens it', async () => {
    native.handlers.gh_pr_view = () => 'https://github.com/o/r/pull/7';
    native.handlers.open_url = () => null;
    await showBar();
    fireEvent.click(button('View PR'));
    await waitFor(() =>
      expect(native.callsOf('open_url')).toEqual([{ url: 'https://github.com/o/r/pull/7' }]),
    );
  });

  it('enables the base actions only on a clean worktree, and discard only on a dirty one', async () => {
    const menu = await (async () => {
      await showBar();
      return openMenu();
    })();
    for (const name of ['Rebase onto base', 'Merge into base (local)', 'Squash apply']) {
      expect(menuItem(menu, name).dataset.disabled).toBe('');
      expect(menuItem(menu, name).title).toBe('Commit or discard changes first');
    }
    expect(menuItem(menu, 'Discard changes').dataset.disabled).toBeUndefined();
    cleanup();

    status = statusOf({ ahead: 1 });
    await showBar();
    const cleanMenu = await openMenu();
    expect(menuItem(cleanMenu, 'Rebase onto base').title).toBe('Rebase onto main');
    expect(menuItem(cleanMenu, 'Merge into base (local)').title).toBe('Merge into main');
    expect(menuItem(cleanMenu, 'Squash apply').title).toBe('Squash apply onto main');
    expect(menuItem(cleanMenu, 'Squash apply').dataset.disabled).toBeUndefined();
    expect(menuItem(cleanMenu, 'Discard changes').dataset.disabled).toBe('');
  });

  it('says "No base branch" and refuses base actions without a base', async () => {
    native.handlers.git_default_base_branch = () => fail('Could not determine default base branch');
    status = statusOf({});
    render(<ShipBar workspace={workspace} />);
    await waitFor(() => expect(native.callsOf('git_worktree_status')).toHaveLength(1));
    await act(async () => {});
    const menu = await openMenu();
    expect(menuItem(menu, 'Rebase onto base').title).toBe('No base branch');
    expect(menuItem(menu, 'Rebase onto base').dataset.disabled).toBe('');
  });
});

describe('ShipBar commit form', () => {
  it('fills the default message, refuses a blank one without calling git, commits with Ctrl+Enter', async () => {
    const onAfterChange = vi.fn();
    native.handlers.git_commit_all = () => ({
      sha: 'abcdef0123',
      subject: 'Add login',
      filesChanged: 3,
    });
    await showBar({ onAfterChange });
    fireEvent.click(button('Commit'));
    const message = screen.getByLabelText('Commit message') as HTMLTextAreaElement;
    expect(message.value).toBe('Add login\n\nAdd login. Then tests.\n\nWorktree: agent/one');
    expect(message.rows).toBe(5);

    fireEvent.change(message, { target: { value: '  \n ' } });
    fireEvent.click(
      within(message.parentElement as HTMLElement).getByRole('button', { name: 'Commit' }),
    );
    expect(screen.getByRole('alert').textContent).toBe('Commit message cannot be empty');
    expect(native.callsOf('git_commit_all')).toHaveLength(0);

    fireEvent.change(message, { target: { value: 'Ship it' } });
    const reads = native.callsOf('git_worktree_status').length;
    fireEvent.keyDown(message, { key: 'Enter', ctrlKey: true });
    await screen.findByText('Committed 3 files (abcdef0)');
    expect(native.callsOf('git_commit_all')).toEqual([
      { worktreePath: '/wt/one', message: 'Ship it', host: null },
    ]);
    expect(screen.queryByLabelText('Commit message')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onAfterChange).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(native.callsOf('git_worktree_status').length).toBe(reads + 1));
  });

  it('closes with Escape and shows a failure in the alert', async () => {
    native.handlers.git_commit_all = () => fail('Nothing to commit');
    await showBar();
    fireEvent.click(button('Commit'));
    fireEvent.keyDown(screen.getByLabelText('Commit message'), { key: 'Escape' });
    expect(screen.queryByLabelText('Commit message')).toBeNull();
    fireEvent.click(button('Commit'));
    fireEvent.keyDown(screen.getByLabelText('Commit message'), { key: 'Enter', metaKey: true });
    expect((await screen.findByRole('alert')).textContent).toBe('Nothing to commit');
    expect(screen.getByLabelText('Commit message')).toBeTruthy();
  });
});

describe('ShipBar actions', () => {
  it('pushes and names the result', async () => {
    status = statusOf({ ahead: 1 });
    native.handlers.git_push_branch = () => ({
      kind: 'new',
      remote: 'origin',
      branch: 'agent/one',
    });
    await showBar();
    fireEvent.click(button('Push'));
    await screen.findByText('Pushed new branch to origin/agent/one');
    expect(native.callsOf('git_push_branch')).toEqual([
      { repoPath: '/repo', branch: 'agent/one', remote: null, setUpstream: true, host: null },
    ]);
  });

  it('merges only after the user confirms', async () => {
    status = statusOf({ ahead: 1 });
    const onAfterChange = vi.fn();
    native.handlers.git_merge_into_base = () => ({
      kind: 'fast-forward',
      sha: '1234567890',
      base: 'main',
    });
    await showBar({ onAfterChange });
    fireEvent.click(menuItem(await openMenu(), 'Merge into base (local)'));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Merge agent/one into main?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(native.callsOf('git_merge_into_base')).toHaveLength(0);

    fireEvent.click(menuItem(await openMenu(), 'Merge into base (local)'));
    fireEvent.click(
      within(await screen.findByRole('dialog')).getByRole('button', { name: 'Merge' }),
    );
    await screen.findByText("Fast-forwarded 'main' to 1234567");
    expect(native.callsOf('git_merge_into_base')).toEqual([
      { repoPath: '/repo', branch: 'agent/one', base: 'main', host: null },
    ]);
    expect(onAfterChange).toHaveBeenCalledTimes(1);
  });

  it('discards after confirming', async () => {
    native.handlers.git_discard_changes = () => null;
    await showBar();
    fireEvent.click(menuItem(await openMenu(), 'Discard changes'));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Discard all uncommitted changes in this worktree?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Discard' }));
    await screen.findByText('Discarded all uncommitted changes');
    expect(native.callsOf('git_discard_changes')).toEqual([
      { worktreePath: '/wt/one', host: null },
    ]);
  });

  it('squashes with the default squash message', async () => {
    status = statusOf({ ahead: 2 });
    native.handlers.git_squash_merge_into_base = () => ({
      kind: 'squash',
      sha: 'fedcba98765',
      base: 'main',
    });
    await showBar();
    fireEvent.click(menuItem(await openMenu(), 'Squash apply'));
    await screen.findByText("Squash-applied onto 'main' as fedcba9");
    expect(native.callsOf('git_squash_merge_into_base')).toEqual([
      {
        repoPath: '/repo',
        branch: 'agent/one',
        base: 'main',
        message: 'Add login\n\nAdd login. Then tests.',
        host: null,
      },
    ]);
  });

  it('shows a stopped rebase: the error, then the banner whose Continue waits for the conflicts', async () => {
    status = statusOf({ ahead: 1 });
    native.handlers.git_rebase_onto_base = () => {
      operation = { kind: 'rebasing', conflicts: ['src/a.ts'] };
      return fail(
        'Rebase paused (likely conflicts): CONFLICT\n\nResolve in the worktree, then continue or abort.',
      );
    };
    native.handlers.open_in_editor = () => '';
    await showBar();
    fireEvent.click(menuItem(await openMenu(), 'Rebase onto base'));
    expect((await screen.findByRole('alert')).textContent).toContain(
      'Rebase paused (likely conflicts)',
    );
    await screen.findByText('Rebase in progress · 1 conflict');
    expect(button('Continue').disabled).toBe(true);
    expect(button('Continue').title).toBe('Resolve conflicts in the worktree, then continue');
    expect(button('Abort').disabled).toBe(false);
    const chip = button('src/a.ts');
    expect(chip.title).toBe('Open src/a.ts in editor');
    fireEvent.click(chip);
    await waitFor(() =>
      expect(native.callsOf('open_in_editor')).toEqual([{ path: '/wt/one/src/a.ts' }]),
    );

    // The user resolves the conflict; the next read finds none and Continue is offered.
    operation = { kind: 'rebasing', conflicts: [] };
    native.handlers.git_continue_operation = () => {
      operation = { kind: 'clean', conflicts: [] };
      return null;
    };
    act(() => reportWorkspaceActivity('ws1'));
    await waitFor(() => expect(button('Continue').disabled).toBe(false));
    expect(button('Continue').title).toBe('Continue the in-progress operation');
    fireEvent.click(button('Continue'));
    await screen.findByText('Continued');
    await waitFor(() => expect(screen.queryByText(/Rebase in progress/)).toBeNull());
  });

  it('aborts an operation; on an ssh workspace the conflict chips open nothing', async () => {
    operation = { kind: 'merging', conflicts: ['x.txt', 'y.txt'] };
    native.handlers.git_abort_operation = () => {
      operation = { kind: 'clean', conflicts: [] };
      return null;
    };
    await showBar({ workspace: { ...workspace, execution: 'ssh', sshHost: 'box' } });
    await screen.findByText('Merge in progress · 2 conflicts');
    fireEvent.click(button('x.txt'));
    expect(button('x.txt').title).toBe('x.txt');
    fireEvent.click(button('Abort'));
    await screen.findByText('Aborted in-progress operation');
    expect(native.callsOf('open_in_editor')).toHaveLength(0);
    expect(native.callsOf('git_abort_operation')).toEqual([
      { worktreePath: '/wt/one', host: 'box' },
    ]);
    await waitFor(() => expect(screen.queryByText(/Merge in progress/)).toBeNull());
  });

  it('keeps the base actions, continue and abort to one at a time', async () => {
    status = statusOf({ ahead: 1 });
    operation = { kind: 'rebasing', conflicts: [] };
    let finish: (value: unknown) => void = () => {};
    native.handlers.git_rebase_onto_base = () => new Promise((resolve) => (finish = resolve));
    await showBar();
    fireEvent.click(menuItem(await openMenu(), 'Rebase onto base'));
    await waitFor(() => expect(button('Abort').disabled).toBe(true));
    expect(button('Continue').disabled).toBe(true);
    const menu = await openMenu();
    expect(menuItem(menu, 'Squash apply').dataset.disabled).toBe('');
    // Push guards only against itself.
    expect(button('Push').disabled).toBe(false);
    await act(async () => finish('0123456789'));
    await screen.findByText("Rebased onto 'main' (now at 0123456)");
  });
});

describe('ShipBar pull-request form', () => {
  beforeEach(() => {
    status = statusOf({ ahead: 1 });
  });

  it('pushes (an up-to-date refusal is fine), creates the PR and shows it', async () => {
    native.handlers.git_push_branch = () => fail('Everything up-to-date');
    // Like gh, the lookup finds the pull request once it has been created.
    let created: string | null = null;
    native.handlers.gh_pr_view = () => created;
    native.handlers.gh_pr_create = () => ({ url: (created = 'https://github.com/o/r/pull/9') });
    await showBar();
    fireEvent.click(button('Open PR'));
    const title = screen.getByLabelText('PR title') as HTMLInputElement;
    const body = screen.getByLabelText('PR body') as HTMLTextAreaElement;
    expect(title.value).toBe('Add login');
    expect(body.value).toBe(
      '## Task\nAdd login. Then tests.\n\nGenerated by pendra agent on branch `agent/one`.',
    );
    expect(body.rows).toBe(6);
    fireEvent.change(title, { target: { value: 'Login' } });
    fireEvent.keyDown(body, { key: 'Enter', ctrlKey: true });
    await screen.findByText('PR opened: https://github.com/o/r/pull/9');
    expect(native.callsOf('gh_pr_create')).toEqual([
      {
        repoPath: '/repo',
        branch: 'agent/one',
        base: 'main',
        title: 'Login',
        body: body.value,
        draft: false,
        host: null,
      },
    ]);
    expect(screen.queryByLabelText('PR title')).toBeNull();
    expect(button('View PR')).toBeTruthy();
  });

  it('stops on another push failure and on a blank title', async () => {
    native.handlers.git_push_branch = () =>
      fail("'agent/one' has diverged from 'origin/agent/one'. Pull or rebase first.");
    native.handlers.gh_pr_create = () => ({ url: 'u' });
    await showBar();
    fireEvent.click(button('Open PR'));
    fireEvent.change(screen.getByLabelText('PR title'), { target: { value: ' ' } });
    fireEvent.click(button('Create PR'));
    expect(screen.getByRole('alert').textContent).toBe('PR title cannot be empty');
    expect(native.callsOf('git_push_branch')).toHaveLength(0);

    fireEvent.change(screen.getByLabelText('PR title'), { target: { value: 'T' } });
    fireEvent.click(button('Create PR'));
    expect((await screen.findByRole('alert')).textContent).toContain('has diverged');
    expect(native.callsOf('gh_pr_create')).toHaveLength(0);
    fireEvent.keyDown(screen.getByLabelText('PR title'), { key: 'Escape' });
    expect(screen.queryByLabelText('PR title')).toBeNull();
  });
});
