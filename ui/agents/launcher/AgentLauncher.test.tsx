// @vitest-environment jsdom
// The launcher dialog driving the workspace store and the git wrappers, with the native side
// answered by a fake that keeps the records it is given, as the native store does.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AgentWorkspace } from '../../bridge/records';
import { fakeNative, fail, type FakeNative } from '../git/fakeNative';
import { AgentLauncher, chipText, type LauncherTheme } from './AgentLauncher';

vi.mock('../../settings/settingsStore', () => ({
  getSettings: () => ({ encryptAgentTranscripts: true, aiContextServers: [] }),
}));

const theme: LauncherTheme = {
  foreground: '#eeeeee',
  background: '#111111',
  red: '#ff0000',
  green: '#00ff00',
  yellow: '#ffff00',
  brightYellow: '#ffff88',
  brightBlack: '#888888',
};

let native: FakeNative;
let records: AgentWorkspace[];

beforeEach(() => {
  records = [];
  native = fakeNative({
    agent_runtime_detect: (args) => args.binary === 'claude',
    git_repo_root: (args) =>
      String(args.path).startsWith('/repo') ? '/repo' : fail('not a git repository'),
    agent_default_worktree_root: () => '/home/u/.pendra/worktrees/',
    git_worktree_add: () => null,
    agent_workspace_upsert: (args) => {
      const record = args.workspace as AgentWorkspace;
      records = [...records.filter((r) => r.id !== record.id), record];
      return null;
    },
    agent_workspace_list: () => records,
    agent_bootstrap_detect: () => [{ label: 'npm', command: 'npm install' }],
    agent_bootstrap_run: () => [],
    agent_spawn: () => 4242,
    notify_user: () => null,
  });
  window.__PENDRA__ = native.bridge;
});

// The store's idle ticker outlives a test and may notify about its agents: the bridge stays.
afterEach(cleanup);

function renderLauncher(extra: { defaultCwd?: string } = {}) {
  const onClose = vi.fn();
  const onLaunched = vi.fn();
  const view = render(
    <AgentLauncher open theme={theme} onClose={onClose} onLaunched={onLaunched} {...extra} />,
  );
  const rerender = (open: boolean) =>
    view.rerender(
      <AgentLauncher
        open={open}
        theme={theme}
        onClose={onClose}
        onLaunched={onLaunched}
        {...extra}
      />,
    );
  return { onClose, onLaunched, rerender };
}

const taskField = () =>
  screen.getByPlaceholderText('e.g. Add a CSV export button to the reports page and write tests.');
const folderField = () => screen.getByLabelText('Working directory');
const launchButton = () => screen.getByRole('button', { name: 'Launch agent' });

async function fillAndCheck(task: string, folder: string) {
  fireEvent.change(taskField(), { target: { value: task } });
  fireEvent.change(folderField(), { target: { value: folder } });
  await screen.findByText('✓ git repo at /repo');
}

describe('launching', () => {
  it.each([
    ['without the bypass', false, ['Fix the parser']],
    ['with the bypass chosen', true, ['--dangerously-skip-permissions', 'Fix the parser']],
  ])('makes a worktree, a running record and starts claude %s', async (_, bypass, args) => {
    const { onClose, onLaunched } = renderLauncher();
    await fillAndCheck('  Fix the parser  ', '/repo/src');
    const bypassBox = screen.getByRole('checkbox', { name: /Let the agent act without asking/ });
    expect((bypassBox as HTMLInputElement).checked).toBe(false);
    if (bypass) fireEvent.click(bypassBox);
    fireEvent.click(launchButton());
    fireEvent.click(await screen.findByRole('button', { name: 'Run install' }));
    await waitFor(() => expect(onLaunched).toHaveBeenCalled());
    expect(onClose).toHaveBeenCalled();

    const id = onLaunched.mock.calls[0]?.[0] as string;
    const short = id.replace(/-/g, '').slice(0, 8);
    const branch = `pendra/claude-code/${short}`;
    const worktreePath = `/home/u/.pendra/worktrees/pendra-claude-code-${short}`;
    // The folder was a subfolder: the worktree is of the repository's root.
    expect(native.callsOf('git_worktree_add')).toEqual([
      { repoPath: '/repo', worktreePath, branch, host: null },
    ]);
    expect(records).toEqual([
      expect.objectContaining({
        id,
        repoPath: '/repo',
        worktreePath,
        branch,
        runtime: 'claude-code',
        task: 'Fix the parser',
        status: 'running',
        execution: 'local',
      }),
    ]);
    expect(records[0]).not.toHaveProperty('label');
    expect(records[0]?.skipPermissions).toBe(bypass ? true : undefined);
    expect(native.callsOf('agent_bootstrap_run')).toEqual([
      { workspaceId: id, worktreePath, host: null, encryptTranscripts: true },
    ]);
    expect(native.callsOf('agent_spawn')).toEqual([
      {
        workspaceId: id,
        binary: 'claude',
        args,
        cwd: worktreePath,
        execution: 'local',
        host: null,
        tmuxSession: null,
        encryptTranscripts: true,
      },
    ]);
  });

  it('leaves the record errored with the failure in its notes and the worktree kept when the start fails', async () => {
    native.handlers.agent_spawn = () => fail('claude: command not found');
    const { onClose, onLaunched } = renderLauncher();
    await fillAndCheck('Fix it', '/repo');
    fireEvent.click(launchButton());
    fireEvent.click(await screen.findByRole('button', { name: 'Run install' }));

    expect((await screen.findByRole('alert')).textContent).toContain('claude: command not found');
    expect(records).toEqual([
      expect.objectContaining({ status: 'errored', notes: 'claude: command not found' }),
    ]);
    expect(records[0]?.completedAt).toEqual(expect.any(Number));
    expect(native.callsOf('git_worktree_add')).toHaveLength(1);
    expect(native.callsOf('git_worktree_remove')).toEqual([]);
    expect(onLaunched).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect((launchButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it('goes on when the install fails and skips it when turned off', async () => {
    native.handlers.agent_bootstrap_run = () => fail('npm exploded');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onLaunched } = renderLauncher();
    await fillAndCheck('One', '/repo');
    fireEvent.click(launchButton());
    fireEvent.click(await screen.findByRole('button', { name: 'Run install' }));
    await waitFor(() => expect(onLaunched).toHaveBeenCalledTimes(1));
    expect(consoleError).toHaveBeenCalledWith('bootstrap failed', 'npm exploded');
    expect(records[0]?.status).toBe('running');
    consoleError.mockRestore();
  });

  it('shows the install commands found in the worktree and runs them only when agreed', async () => {
    const { onLaunched, rerender } = renderLauncher();
    await fillAndCheck('One', '/repo');
    fireEvent.click(launchButton());
    expect((await screen.findByTestId('install-commands')).textContent).toBe('npm: npm install');
    // Nothing ran and nothing started while the question is open.
    expect(native.callsOf('agent_bootstrap_detect')).toEqual([
      { worktreePath: expect.stringMatching(/^\/home\/u\/\.pendra\/worktrees\//), host: null },
    ]);
    expect(native.callsOf('agent_spawn')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Skip install' }));
    await waitFor(() => expect(onLaunched).toHaveBeenCalledTimes(1));
    expect(native.callsOf('agent_bootstrap_run')).toEqual([]);

    // The refusal is remembered: the next launch does not look for install commands.
    rerender(false);
    rerender(true);
    const box = screen.getByRole('checkbox', { name: /Auto-install dependencies/ });
    expect((box as HTMLInputElement).checked).toBe(false);
    await fillAndCheck('Two', '/repo');
    fireEvent.click(launchButton());
    await waitFor(() => expect(onLaunched).toHaveBeenCalledTimes(2));
    expect(native.callsOf('agent_bootstrap_detect')).toHaveLength(1);
  });

  it.each([
    ['closing the dialog while asked', [{ label: 'uv', command: 'uv sync' }], true],
    ['a worktree that needs no install', [], false],
  ])('starts the agent without installing after %s', async (_, steps, close) => {
    native.handlers.agent_bootstrap_detect = () => steps;
    const { onClose, rerender } = renderLauncher();
    await fillAndCheck('One', '/repo');
    fireEvent.click(launchButton());
    if (close) {
      await screen.findByTestId('install-commands');
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(onClose).toHaveBeenCalled();
      rerender(false);
    }
    await waitFor(() => expect(native.callsOf('agent_spawn')).toHaveLength(1));
    expect(native.callsOf('agent_bootstrap_run')).toEqual([]);
    expect(screen.queryByTestId('install-commands')).toBeNull();
  });

  it.each([
    ['an empty task', '', '/repo', 'Describe a task for the agent to work on.'],
    ['an empty folder', 'Task', '', 'Pick a working directory inside a git repo.'],
  ])('refuses %s on Ctrl+Enter', async (_, task, folder, message) => {
    renderLauncher();
    fireEvent.change(taskField(), { target: { value: task } });
    fireEvent.change(folderField(), { target: { value: folder } });
    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    expect((await screen.findByRole('alert')).textContent).toContain(message);
    expect(native.callsOf('git_worktree_add')).toEqual([]);
  });

  it('shows the failure of a worktree that cannot be made and records nothing', async () => {
    native.handlers.git_worktree_add = () => fail('branch already exists');
    renderLauncher();
    await fillAndCheck('Task', '/repo');
    fireEvent.click(launchButton());
    expect((await screen.findByRole('alert')).textContent).toContain('branch already exists');
    expect(native.callsOf('agent_workspace_upsert')).toEqual([]);
    expect(native.callsOf('agent_spawn')).toEqual([]);
  });
});

describe('the dialog', () => {
  it('looks up the folder once after typing pauses', async () => {
    renderLauncher();
    fireEvent.change(folderField(), { target: { value: '/r' } });
    fireEvent.change(folderField(), { target: { value: '/repo' } });
    expect(screen.getByTestId('repo-check').textContent).toContain('Resolving…');
    await screen.findByText('✓ git repo at /repo');
    expect(native.callsOf('git_repo_root')).toEqual([{ path: '/repo', host: null }]);

    fireEvent.change(folderField(), { target: { value: '/elsewhere' } });
    expect(await screen.findByText('✗ not a git repository')).toBeTruthy();
    expect((launchButton() as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Initialize git repo here' })).toBeTruthy();
  });

  it('in ssh mode without a host probes nothing, checks nothing and cannot launch', async () => {
    renderLauncher({ defaultCwd: '/repo' });
    await screen.findByText('✓ git repo at /repo');
    const probes = native.callsOf('agent_runtime_detect').length;
    const lookups = native.callsOf('git_repo_root').length;
    fireEvent.change(taskField(), { target: { value: 'Task' } });
    fireEvent.click(screen.getByRole('button', { name: /^SSH/ }));

    expect(screen.getAllByText('probing…')).toHaveLength(3);
    expect(screen.getByTestId('repo-check').textContent).toBe('');
    expect((launchButton() as HTMLButtonElement).disabled).toBe(true);
    await act(() => new Promise((resolve) => setTimeout(resolve, 400)));
    expect(native.callsOf('agent_runtime_detect')).toHaveLength(probes);
    expect(native.callsOf('git_repo_root')).toHaveLength(lookups);

    fireEvent.change(screen.getByLabelText('SSH host'), { target: { value: ' me@box ' } });
    await screen.findByText('✓ git repo at /repo');
    expect(native.callsOf('git_repo_root').at(-1)).toEqual({ path: '/repo', host: 'me@box' });
    expect(native.callsOf('agent_runtime_detect').at(-1)).toEqual({
      binary: 'aider',
      host: 'me@box',
    });
    expect((launchButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows which runtimes are installed', async () => {
    renderLauncher();
    expect(await screen.findByText('`claude` on PATH')).toBeTruthy();
    expect(screen.getByText('install `codex` to enable')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /OpenAI Codex CLI/ }));
    expect(screen.getByText('pendra/codex/<id>')).toBeTruthy();
  });

  // Regression: the card was keyed by the active pane's folder, so a folder reported while the
  // dialog was open (a shell slow to say where it is) started a new card and lost the task.
  it("keeps what was typed when the pane's folder becomes known while it is open", () => {
    const view = render(
      <AgentLauncher open theme={theme} onClose={vi.fn()} onLaunched={vi.fn()} />,
    );
    fireEvent.change(taskField(), { target: { value: 'Write the changelog' } });
    view.rerender(
      <AgentLauncher
        open
        theme={theme}
        onClose={vi.fn()}
        onLaunched={vi.fn()}
        defaultCwd="/repo"
      />,
    );
    expect((taskField() as HTMLTextAreaElement).value).toBe('Write the changelog');
    expect((folderField() as HTMLInputElement).value).toBe('/repo');
    fireEvent.change(folderField(), { target: { value: '/elsewhere' } });
    view.rerender(
      <AgentLauncher
        open
        theme={theme}
        onClose={vi.fn()}
        onLaunched={vi.fn()}
        defaultCwd="/other"
      />,
    );
    expect((folderField() as HTMLInputElement).value).toBe('/elsewhere');
  });

  it('keeps only the runtime when opened again', async () => {
    const { rerender } = renderLauncher({ defaultCwd: '/repo' });
    fireEvent.click(screen.getByRole('button', { name: /Aider/ }));
    fireEvent.click(screen.getByRole('button', { name: /^tmux/ }));
    fireEvent.change(taskField(), { target: { value: 'Task' } });
    fireEvent.change(screen.getByPlaceholderText('Short title shown on the tile'), {
      target: { value: 'Label' },
    });
    fireEvent.change(folderField(), { target: { value: '/elsewhere' } });
    rerender(false);
    expect(screen.queryByRole('dialog')).toBeNull();
    rerender(true);

    expect(screen.getByRole('button', { name: /Aider/ }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: /^Local/ }).getAttribute('aria-pressed')).toBe(
      'true',
    );
    expect((taskField() as HTMLInputElement).value).toBe('');
    expect(
      (screen.getByPlaceholderText('Short title shown on the tile') as HTMLInputElement).value,
    ).toBe('');
    expect((folderField() as HTMLInputElement).value).toBe('/repo');
  });

  it('closes on Escape and on a press on the backdrop', () => {
    const { onClose } = renderLauncher();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole('dialog').parentElement as HTMLElement);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['/home/u/repo', '/home/u/repo'],
    ['/home/u/code/repo', '.../code/repo'],
  ])('a recent repository %s reads %s', (path, text) => {
    expect(chipText(path)).toBe(text);
  });
});
