// @vitest-environment jsdom
// The shell's agent views: the launcher proposes the active pane's folder and, once an agent
// started, hands over to the orchestration view; the view's way back goes to the terminal.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { AgentWorkspace } from '../bridge/records';
import { fakeNative, type FakeNative } from '../agents/git/fakeNative';
import { getDefaultSettings } from '../settings/defaults';
import { BUILT_IN_THEMES } from '../settings/themes';
import { useAgentViews, type AgentViewsOptions } from './useAgentViews';

vi.mock('../settings/settingsStore', () => ({
  getSettings: () => ({ encryptAgentTranscripts: true, agentNotifications: false }),
  getTheme: () => ({ foreground: '#c0c0c0', background: '#101010' }),
  onSettingsChange: () => () => {},
  updateSettings: () => {},
}));

let native: FakeNative;
let records: AgentWorkspace[];
let listened: string[];

beforeEach(() => {
  records = [];
  listened = [];
  native = fakeNative({
    agent_runtime_detect: () => true,
    git_repo_root: () => '/repo',
    agent_default_worktree_root: () => '/wt',
    git_worktree_add: () => null,
    agent_workspace_upsert: (args) => {
      records = [args.workspace as AgentWorkspace];
      return null;
    },
    agent_workspace_list: () => records,
    agent_bootstrap_detect: () => [],
    agent_bootstrap_run: () => [],
    agent_spawn: () => 1,
    notify_user: () => null,
  });
  native.bridge.listen = (event: string) => {
    listened.push(event);
    return Promise.resolve(listened.length);
  };
  window.__PENDRA__ = native.bridge;
});

afterEach(cleanup);

function Harness(props: AgentViewsOptions & { showView: boolean }) {
  const views = useAgentViews(props);
  return (
    <>
      <button type="button" onClick={views.openLauncher}>
        open launcher
      </button>
      <span data-testid="unread">{String(views.unread)}</span>
      {props.showView && views.orchestrationElement}
      {views.launcherElement}
    </>
  );
}

it('listens to agents at once, launches from the active folder and shows the view after', async () => {
  const options = {
    theme: Object.values(BUILT_IN_THEMES)[0]!,
    appearance: 'dark' as const,
    activeFolder: () => '/repo/src',
    showOrchestration: vi.fn(),
    showTerminal: vi.fn(),
    openTerminalAt: vi.fn(),
    settings: () => getDefaultSettings(),
    updateSettings: vi.fn(),
    writer: () => undefined,
    paneFolder: () => undefined,
  };
  const view = render(<Harness {...options} showView={false} />);
  await waitFor(() => expect(listened.sort()).toEqual(['agent:exit', 'agent:output']));
  expect(screen.getByTestId('unread').textContent).toBe('false');

  fireEvent.click(screen.getByRole('button', { name: 'open launcher' }));
  // The launcher's module loads on this first click; the dialog opens once it has.
  const folder = (await screen.findByLabelText('Working directory')) as HTMLInputElement;
  expect(folder.value).toBe('/repo/src');
  fireEvent.change(screen.getByPlaceholderText(/e\.g\. Add a CSV export/), {
    target: { value: 'Do it' },
  });
  await screen.findByText('✓ git repo at /repo');
  fireEvent.click(screen.getByRole('button', { name: 'Launch agent' }));
  await waitFor(() => expect(options.showOrchestration).toHaveBeenCalledTimes(1));
  expect(screen.queryByRole('dialog')).toBeNull();

  view.rerender(<Harness {...options} showView />);
  fireEvent.click(await screen.findByRole('button', { name: /Do it/ }));
  fireEvent.click(await screen.findByRole('button', { name: 'Open in terminal' }));
  expect(options.openTerminalAt).toHaveBeenCalledWith(records[0]?.worktreePath);
  fireEvent.click(screen.getByRole('button', { name: 'Back to terminal' }));
  expect(options.showTerminal).toHaveBeenCalledTimes(1);
  fireEvent.click(screen.getByRole('button', { name: 'New agent' }));
  expect(screen.getByRole('dialog')).toBeTruthy();
});
