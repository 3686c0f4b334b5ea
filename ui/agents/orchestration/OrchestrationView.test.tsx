// @vitest-environment jsdom
// The orchestration view on the real workspace store and terminal engine, with the native side
// answered by a fake that keeps the records as the native store does.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AgentWorkspace, AgentWorkspacePatch } from '../../bridge/records';
import { feedAgentOutput } from '../agentOutput';
import { fakeNative, fail, type FakeNative } from '../git/fakeNative';
import { OrchestrationView, SELECTED_STORAGE_KEY } from './OrchestrationView';

const settings = vi.hoisted(() => ({
  current: {} as Record<string, unknown>,
  updates: [] as Record<string, unknown>[],
}));
vi.mock('../../settings/settingsStore', () => ({
  getSettings: () => settings.current,
  onSettingsChange: () => () => {},
  updateSettings: (patch: Record<string, unknown>) => settings.updates.push(patch),
  getTheme: () => ({ foreground: '#c0c0c0', background: '#101010', red: '#cc0000' }),
}));

const NOW = Date.now();

function workspace(id: string, fields: Partial<AgentWorkspace> = {}): AgentWorkspace {
  return {
    id,
    repoPath: '/repo',
    worktreePath: `/wt/${id}`,
    branch: `pendra/codex/${id}`,
    runtime: 'codex',
    task: `task of ${id}`,
    status: 'completed',
    createdAt: NOW - 3_600_000,
    startedAt: NOW - 3_600_000,
    ...fields,
  };
}

let native: FakeNative;
let records: AgentWorkspace[];

beforeEach(() => {
  settings.current = { encryptAgentTranscripts: true, agentNotifications: false };
  settings.updates = [];
  window.localStorage.clear();
  records = [];
  native = fakeNative({
    agent_workspace_list: () => records,
    agent_workspace_patch: (args) => {
      const patch = args.patch as AgentWorkspacePatch;
      records = records.map((r) => (r.id === args.id ? ({ ...r, ...patch } as AgentWorkspace) : r));
      return records.find((r) => r.id === args.id);
    },
    agent_workspace_delete: (args) => {
      records = records.filter((r) => r.id !== args.id);
      return null;
    },
    agent_is_running: (args) =>
      records.find((r) => r.id === args.workspaceId)?.status === 'running',
    tmux_session_alive: () => false,
    agent_kill: () => null,
    agent_write: () => null,
    git_worktree_remove: () => null,
    notify_user: () => null,
  });
  window.__PENDRA__ = native.bridge;
});

// The store's idle ticker outlives a test: the bridge stays.
afterEach(cleanup);

const rowButton = (title: RegExp) =>
  within(screen.getByRole('navigation', { name: 'Agent workspaces' })).getByRole('button', {
    name: title,
  });

describe('the list', () => {
  it('counts by stored status, lists newest first and drops a stored selection that is gone', async () => {
    records = [
      workspace('old', { status: 'errored', startedAt: NOW - 7_200_000, label: 'Old one' }),
      workspace('new', { status: 'completed', startedAt: NOW - 60_000, label: 'New one' }),
      workspace('mid', { status: 'paused', startedAt: NOW - 3_600_000, label: 'Middle' }),
    ];
    window.localStorage.setItem(SELECTED_STORAGE_KEY, 'gone');
    render(<OrchestrationView onExit={() => {}} />);

    await screen.findByText('New one');
    expect(screen.getByTestId('header-counts').textContent).toBe(
      '3 workspaces1 completed1 errored',
    );
    const titles = within(screen.getByRole('navigation'))
      .getAllByRole('button')
      .map((button) => button.textContent);
    expect(
      titles.map((text) => text?.split('Completed')[0]?.split('Paused')[0]?.split('Errored')[0]),
    ).toEqual(['New one', 'Middle', 'Old one']);
    expect(titles[0]).toContain('1m ago');
    await waitFor(() => expect(window.localStorage.getItem(SELECTED_STORAGE_KEY)).toBeNull());
    expect(screen.getByText('Select a workspace to view its agent')).toBeTruthy();

    fireEvent.click(rowButton(/Middle/));
    expect(window.localStorage.getItem(SELECTED_STORAGE_KEY)).toBe('mid');
    expect(screen.getByTestId('workspace-details').textContent).toContain('Middle');
  });

  it('shows the empty state with the launch button', async () => {
    const onLaunchAgent = vi.fn();
    render(<OrchestrationView onExit={() => {}} onLaunchAgent={onLaunchAgent} />);
    await screen.findByText('No agents yet');
    expect(screen.getByTestId('header-counts').textContent).toBe('0 workspaces');
    fireEvent.click(screen.getByRole('button', { name: 'Launch your first agent' }));
    expect(onLaunchAgent).toHaveBeenCalledTimes(1);
  });

  it('says when the list cannot be loaded', async () => {
    native.handlers.agent_workspace_list = () => fail('store unreadable');
    render(<OrchestrationView onExit={() => {}} />);
    expect(
      await screen.findByText('Failed to load agent workspaces: store unreadable'),
    ).toBeTruthy();
  });
});

describe('a running agent', () => {
  async function showRunning() {
    records = [workspace('live', { status: 'running', startedAt: Date.now(), label: 'Live' })];
    window.localStorage.setItem(SELECTED_STORAGE_KEY, 'live');
    render(<OrchestrationView onExit={() => {}} />);
    await screen.findByPlaceholderText('reply to agent (Enter to send)…');
  }
  const written = () =>
    native
      .callsOf('agent_write')
      .map((args) => String.fromCharCode(...Object.values(args.data as Record<string, number>)));

  it('draws its output live and sends replies', async () => {
    await showRunning();
    expect(screen.getByText('No output yet. Agent is starting…')).toBeTruthy();
    act(() => feedAgentOutput('live', 'plain \x1b[38;5;196mred\x1b[0m\r\nDo it? ', Date.now()));
    const rows = await screen.findAllByTestId('output-row');
    expect(rows.map((row) => row.textContent)).toEqual(['plain red', 'Do it?']);
    expect(within(rows[0] as HTMLElement).getByText('red').style.color).toBe('rgb(255, 0, 0)');

    const field = screen.getByPlaceholderText(
      'reply to agent (Enter to send)…',
    ) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'yes please' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(field.value).toBe(''));
    fireEvent.click(screen.getByRole('button', { name: 'Send Ctrl+C' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send n + enter' }));
    await waitFor(() => expect(written()).toEqual(['yes please\r', '\x03', 'n\r']));
  });

  // Shown while its launch still installed dependencies, the agent counted as not running for
  // good: its status never changed, so nothing asked again and the reply bar never came.
  it('offers the reply bar once an agent shown before it started prints', async () => {
    let started = false;
    native.handlers.agent_is_running = () => started;
    records = [workspace('late', { status: 'running', startedAt: Date.now(), label: 'Late' })];
    window.localStorage.setItem(SELECTED_STORAGE_KEY, 'late');
    render(<OrchestrationView onExit={() => {}} />);
    await screen.findByText('No output yet. Agent is starting…');
    await waitFor(() => expect(native.callsOf('agent_is_running')).toHaveLength(1));
    await waitFor(() => expect(screen.queryByPlaceholderText(/reply to agent/)).toBeNull());
    started = true;
    act(() => feedAgentOutput('late', 'hello\r\n', Date.now()));
    await screen.findByPlaceholderText('reply to agent (Enter to send)…');
  });

  it('keeps the reply when it cannot be sent', async () => {
    native.handlers.agent_write = () => fail('agent gone');
    await showRunning();
    const field = screen.getByPlaceholderText(
      'reply to agent (Enter to send)…',
    ) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'hello' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect((await screen.findByRole('alert')).textContent).toContain(
      "Couldn't send to agent: agent gone",
    );
    expect(field.value).toBe('hello');
  });

  it('stops it and keeps the record paused', async () => {
    await showRunning();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await waitFor(() => expect(records[0]?.status).toBe('paused'));
    expect(native.callsOf('agent_kill')).toEqual([{ workspaceId: 'live' }]);
    await waitFor(() => expect(screen.queryByPlaceholderText(/reply to agent/)).toBeNull());
    expect(screen.queryByRole('button', { name: 'Stop' })).toBeNull();
  });
});

describe('reattaching', () => {
  it.each([
    ['claude-code', false, null, ['task of tx']],
    ['claude-code', true, null, ['--dangerously-skip-permissions', 'task of tx']],
    ['aider', true, null, ['--message', 'task of tx', '--yes-always']],
    ['mystery', false, "Unknown runtime — can't reattach this agent.", []],
  ])(
    'a stopped tmux agent of %s (bypass %s) whose session lives',
    async (runtime, bypass, message, args) => {
      native.handlers.tmux_session_alive = (args) => args.session === 'pendra-tx';
      native.handlers.agent_spawn = () => 7;
      records = [
        workspace('tx', {
          runtime,
          status: 'paused',
          execution: 'tmux',
          label: 'Tmux one',
          ...(bypass ? { skipPermissions: true } : {}),
        }),
      ];
      window.localStorage.setItem(SELECTED_STORAGE_KEY, 'tx');
      render(<OrchestrationView onExit={() => {}} />);
      fireEvent.click(await screen.findByRole('button', { name: 'Reattach' }));
      if (message !== null) {
        expect((await screen.findByRole('alert')).textContent).toContain(message);
        expect(native.callsOf('agent_spawn')).toEqual([]);
        return;
      }
      await waitFor(() => expect(records[0]?.status).toBe('running'));
      // The bypass chosen at the launch is shown on the tile and passed again; no MCP hand-off.
      const marks = screen.queryAllByText('acts without asking');
      expect(marks.length > 0).toBe(bypass);
      expect(native.callsOf('agent_spawn')).toEqual([
        {
          workspaceId: 'tx',
          binary: runtime === 'aider' ? 'aider' : 'claude',
          args,
          cwd: '/wt/tx',
          execution: 'tmux',
          host: null,
          tmuxSession: 'pendra-tx',
          encryptTranscripts: true,
        },
      ]);
    },
  );
});

describe('removing', () => {
  async function confirmRemoval(deleteWorktree: boolean) {
    records = [workspace('done', { label: 'Done' })];
    window.localStorage.setItem(SELECTED_STORAGE_KEY, 'done');
    render(<OrchestrationView onExit={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Remove' }));
    if (!deleteWorktree)
      fireEvent.click(
        screen.getByRole('checkbox', { name: /Also delete the worktree directory on disk/ }),
      );
    fireEvent.click(
      screen.getByRole('button', {
        name: deleteWorktree ? 'Remove + delete worktree' : 'Remove record only',
      }),
    );
  }

  it.each([
    [true, [{ repoPath: '/repo', worktreePath: '/wt/done', force: true, host: null }]],
    [false, []],
  ])('with "delete the worktree" %s removes the record', async (deleteWorktree, removals) => {
    await confirmRemoval(deleteWorktree);
    await screen.findByText('No agents yet');
    expect(records).toEqual([]);
    expect(native.callsOf('git_worktree_remove')).toEqual(removals);
    // The selection is forgotten by an effect after the render that shows the empty list.
    await waitFor(() => expect(window.localStorage.getItem(SELECTED_STORAGE_KEY)).toBeNull());
  });

  it('keeps the record when the worktree cannot be removed', async () => {
    native.handlers.git_worktree_remove = () => fail('worktree is locked');
    await confirmRemoval(true);
    expect((await screen.findByRole('alert')).textContent).toContain(
      "Couldn't remove the worktree at /wt/done: worktree is locked. The record was kept so you can retry.",
    );
    expect(records).toHaveLength(1);
    expect(native.callsOf('agent_workspace_delete')).toEqual([]);
    expect(screen.getByRole('button', { name: 'Remove + delete worktree' })).toBeTruthy();
  });
});

describe('the details panel', () => {
  it('lists the facts of the workspace and copies its paths', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    records = [
      workspace('d1', {
        label: 'Docs',
        task: 'Write docs\nthen tests',
        exitCode: 3,
        status: 'errored',
        completedAt: NOW - 120_000,
      }),
    ];
    window.localStorage.setItem(SELECTED_STORAGE_KEY, 'd1');
    render(<OrchestrationView onExit={() => {}} />);
    const toggle = await screen.findByRole('button', { name: 'Details' });
    expect(screen.queryByRole('region', { name: 'Workspace details' })).toBeNull();
    fireEvent.click(toggle);
    const panel = screen.getByRole('region', { name: 'Workspace details' });
    const facts = [...panel.querySelectorAll('dt')].map(
      (title) => `${title.textContent}=${title.nextElementSibling?.textContent}`,
    );
    expect(facts).toEqual([
      'Branch=pendra/codex/d1copy',
      'Runtime=codex',
      'Status=Errored',
      'Label=Docs',
      'Created=1h ago',
      'Started=1h ago',
      'Completed=2m ago',
      'Exit code=3',
      'Worktree=/wt/d1copy',
      'Repository=/repocopy',
    ]);
    expect(within(panel).getByText(/Write docs/).textContent).toBe('Write docs\nthen tests');
    fireEvent.click(within(panel).getByRole('button', { name: 'Copy worktree' }));
    expect(writeText).toHaveBeenCalledWith('/wt/d1');
    expect(within(panel).getByText('copied')).toBeTruthy();
  });
});

describe('the notification prompt', () => {
  const prompt = 'Enable system notifications so pendra can alert you when an agent needs input.';

  it.each([
    ['off', { agentNotifications: false }, [workspace('a')]],
    ['dismissed for good', { notificationPermissionPromptDismissed: true }, [workspace('a')]],
    ['with no workspace', {}, []],
  ])('is not shown %s', async (_, extra, list) => {
    settings.current = { agentNotifications: true, ...extra };
    records = list;
    render(<OrchestrationView onExit={() => {}} />);
    await screen.findByTestId('header-counts');
    await waitFor(() => expect(native.callsOf('agent_workspace_list').length).toBeGreaterThan(0));
    expect(screen.queryByText(prompt)).toBeNull();
  });

  it.each([
    ['Send test', 'notify_user', "Couldn't send a test notification: no notification daemon"],
    [
      'Open system settings',
      'open_notification_settings',
      "Couldn't open system notification settings: no notification daemon",
    ],
  ])('%s shows its failure inside the prompt', async (button, command, message) => {
    settings.current = { agentNotifications: true };
    records = [workspace('a')];
    native.handlers[command] = () => fail('no notification daemon');
    render(<OrchestrationView onExit={() => {}} />);
    await screen.findByText(prompt);
    fireEvent.click(screen.getByRole('button', { name: button }));
    const region = screen.getByRole('region', { name: 'Notifications' });
    expect((await within(region).findByRole('alert')).textContent).toContain(message);
    fireEvent.click(within(region).getByRole('button', { name: 'Dismiss error' }));
    expect(within(region).queryByRole('alert')).toBeNull();
  });

  it('sends a test and is dismissed for good', async () => {
    settings.current = { agentNotifications: true };
    records = [workspace('a')];
    render(<OrchestrationView onExit={() => {}} />);
    await screen.findByText(prompt);
    fireEvent.click(screen.getByRole('button', { name: 'Send test' }));
    await waitFor(() => expect(native.callsOf('notify_user')).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText(prompt)).toBeNull();
    expect(settings.updates).toEqual([{ notificationPermissionPromptDismissed: true }]);
  });
});
