// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { AgentWorkspace } from '../../bridge/records';
import { fakeNative, type FakeNative } from '../git/fakeNative';
import { AgentDiscoveryBanner, BANNER_DISMISSED_KEY } from './AgentDiscoveryBanner';
import type { LauncherTheme } from './AgentLauncher';

vi.mock('../../settings/settingsStore', () => ({ getSettings: () => ({}) }));

const theme = {
  foreground: '#eeeeee',
  background: '#111111',
  green: '#00ff00',
  brightYellow: '#ffff88',
} as LauncherTheme;

let native: FakeNative;
let records: AgentWorkspace[];
let installed: string[];

beforeEach(() => {
  window.localStorage.clear();
  records = [];
  installed = ['claude', 'aider'];
  native = fakeNative({
    agent_workspace_list: () => records,
    agent_runtime_detect: (args) => installed.includes(String(args.binary)),
  });
  window.__PENDRA__ = native.bridge;
});

afterEach(cleanup);

const text = ' detected on PATH. pendra can spawn them in parallel git worktrees';

it.each([
  [['claude', 'aider'], `2 agent runtimes${text}`],
  [['codex'], `OpenAI Codex CLI${text}`],
])('with %j installed it says %s, and opening dismisses it for good', async (found, words) => {
  installed = found;
  const onOpen = vi.fn();
  render(<AgentDiscoveryBanner theme={theme} onOpen={onOpen} />);
  expect((await screen.findByRole('region')).textContent).toContain(words);
  fireEvent.click(screen.getByRole('button', { name: 'Open orchestration' }));
  expect(onOpen).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole('region')).toBeNull();
  expect(window.localStorage.getItem(BANNER_DISMISSED_KEY)).toBe('1');
});

it.each([
  ['a workspace exists', () => (records = [{ id: 'a' } as AgentWorkspace])],
  ['nothing is installed', () => (installed = [])],
])('stays away when %s', async (_, arrange) => {
  arrange();
  render(<AgentDiscoveryBanner theme={theme} onOpen={() => {}} />);
  await waitFor(() => expect(native.callsOf('agent_runtime_detect')).toHaveLength(3));
  // Past the answers' delivery.
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(screen.queryByRole('region')).toBeNull();
});

it('once dismissed asks nothing and shows nothing', async () => {
  window.localStorage.setItem(BANNER_DISMISSED_KEY, '1');
  render(<AgentDiscoveryBanner theme={theme} onOpen={() => {}} />);
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(native.calls).toEqual([]);
  expect(screen.queryByRole('region')).toBeNull();
});
