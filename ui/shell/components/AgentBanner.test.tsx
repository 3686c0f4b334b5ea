// @vitest-environment jsdom
// The banner as the shell shows it: driven by the corvane poll against a stand-in for the
// native command, through the states the poll goes through (corvane absent, agents waiting
// elsewhere, agents placed on tabs, no agents any more) and after the shell has gone.
import { act, cleanup, render, screen } from '@testing-library/react';
import { useCallback, useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CorvaneAgent } from '../../bridge/records';
import type { Tab } from '../model/tab';
import { leaf } from '../model/testTrees';
import { currentWorkspace, type WindowState } from '../model/windowState';
import { useCorvanePoll } from '../useCorvanePoll';
import { AgentBanner } from './AgentBanner';

const corvane = vi.hoisted(() => ({ invoke: vi.fn<(name: string) => Promise<unknown>>() }));
vi.mock('../../bridge/commands', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../bridge/commands')>()),
  invoke: (name: string) => corvane.invoke(name),
}));

function tab(id: string, cwd: string): Tab {
  return {
    id,
    title: id,
    kind: 'terminal',
    paneTree: leaf(`${id}-pane`, { cwd }),
    activePaneId: `${id}-pane`,
  };
}

const initial: WindowState = {
  workspaces: [
    {
      id: 'w',
      name: 'Default',
      tabs: [tab('app', '/work/app'), tab('site', '/work/site')],
      activeTabId: 'app',
    },
  ],
  activeWorkspaceId: 'w',
  closedTabs: [],
  counters: { terminalTabs: 2, workspaces: 1 },
};

/** The shell's part in it: the window state, the poll, the tabs' two flags and the banner. */
function Shell() {
  const [state, setState] = useState(initial);
  // The ref follows every change as the shell's does; the poll reads the state through it.
  const stateRef = useRef(state);
  const apply = useCallback((change: (state: WindowState) => WindowState) => {
    setState((previous) => (stateRef.current = change(previous)));
  }, []);
  const banner = useCorvanePoll(stateRef, apply);
  return (
    <>
      {currentWorkspace(state).tabs.map((t) => (
        <span key={t.id} data-testid={`tab-${t.id}`}>
          {t.needsAttention ? 'waiting' : t.agentWorking ? 'working' : 'quiet'}
        </span>
      ))}
      <AgentBanner text={banner} titleBar="#202428" titleBarText="#e6e6e6" />
    </>
  );
}

function agent(
  name: string,
  state: CorvaneAgent['state'],
  workspace: string | null,
  message: string | null = null,
): CorvaneAgent {
  return { paneId: `pane-${name}`, agent: name, state, message, workspace };
}

const flags = () => ['app', 'site'].map((id) => screen.getByTestId(`tab-${id}`).textContent);
const banner = () => screen.queryByRole('status');
/** Lets the clock run on and every answer that became due settle. */
const elapse = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe('AgentBanner', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    corvane.invoke.mockReset();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('follows the poll: nothing without corvane, waiting agents without a tab, marks for placed ones', async () => {
    corvane.invoke.mockRejectedValueOnce(new Error('corvane is not reachable'));
    const { unmount } = render(<Shell />);
    await elapse(0);
    expect(corvane.invoke).toHaveBeenCalledTimes(1);
    expect(corvane.invoke).toHaveBeenLastCalledWith('corvane_agents');
    expect(banner()).toBeNull();
    expect(flags()).toEqual(['quiet', 'quiet']);

    // A failed ask counts as no agents: the next comes after the slow interval.
    corvane.invoke.mockResolvedValueOnce([
      agent('claude', 'blocked', '/elsewhere', 'approve the plan'),
      agent('codex', 'working', '/work/app/'),
    ]);
    await elapse(29_999);
    expect(corvane.invoke).toHaveBeenCalledTimes(1);
    await elapse(1);
    expect(corvane.invoke).toHaveBeenCalledTimes(2);
    expect(banner()?.textContent).toBe('claude is waiting: approve the plan');
    expect(flags()).toEqual(['working', 'quiet']);

    // Agents were listed, so the next ask comes after the quick interval.
    corvane.invoke.mockResolvedValueOnce([
      agent('codex', 'working', '/work/app'),
      agent('aider', 'blocked', '/work/site'),
      ...['one', 'two', 'three', 'four'].map((name) => agent(name, 'blocked', null)),
    ]);
    await elapse(4000);
    expect(corvane.invoke).toHaveBeenCalledTimes(3);
    expect(banner()?.textContent).toBe('4 agents are waiting for you');
    expect(flags()).toEqual(['working', 'waiting']);

    corvane.invoke.mockResolvedValueOnce([
      agent('two', 'blocked', null),
      agent('three', 'blocked', null, ''),
    ]);
    await elapse(4000);
    expect(banner()?.textContent).toBe('two, three are waiting for you');
    expect(flags()).toEqual(['quiet', 'quiet']);

    corvane.invoke.mockResolvedValueOnce([agent('codex', 'idle', '/work/app')]);
    await elapse(4000);
    expect(banner()).toBeNull();

    // The shell going away stops the poll: no ask is made afterwards.
    corvane.invoke.mockResolvedValue([agent('late', 'blocked', null)]);
    unmount();
    await elapse(60_000);
    expect(corvane.invoke).toHaveBeenCalledTimes(5);
  });

  it('sits at the top centre above the content, takes no clicks, and has no controls', () => {
    render(
      <AgentBanner text="claude is waiting for you" titleBar="#202428" titleBarText="#e6e6e6" />,
    );
    const pill = screen.getByRole('status');
    expect(pill.textContent).toBe('claude is waiting for you');
    expect(pill.className).toContain('pointer-events-none');
    expect(pill.className).toContain('fixed');
    expect(pill.style.top).toBe('8px');
    expect(pill.style.zIndex).toBe('60');
    expect(pill.style.background).toBe('rgba(32, 36, 40, 0.96)');
    expect(pill.style.border).toBe('1px solid rgba(245, 166, 35, 0.35)');
    expect(pill.style.color).toBe('rgb(230, 230, 230)');
    expect(pill.style.fontSize).toBe('11.5px');
    const dot = pill.firstElementChild as HTMLElement;
    expect([dot.style.width, dot.style.height, dot.style.background]).toEqual([
      '6px',
      '6px',
      'rgb(245, 166, 35)',
    ]);
    expect(pill.querySelectorAll('button, a, input, [tabindex]')).toHaveLength(0);
  });

  it('shows nothing without a text', () => {
    const { container } = render(
      <AgentBanner text={undefined} titleBar="#202428" titleBarText="#e6e6e6" />,
    );
    expect(container.childElementCount).toBe(0);
  });
});
