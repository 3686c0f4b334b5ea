import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CorvaneAgent } from '../../bridge/records';
import {
  applyCorvaneAgents,
  CORVANE_POLL_BUSY_MS,
  CORVANE_POLL_IDLE_MS,
  placeCorvaneAgents,
  startCorvanePoll,
  waitingAgentsMessage,
} from './corvanePoll';
import { runInNewTab } from './tabOperations';
import { idSequence } from './testTrees';
import { currentWorkspace, initialWindowState } from './windowState';

function agent(
  name: string,
  state: CorvaneAgent['state'],
  workspace: string | null,
  message: string | null = null,
): CorvaneAgent {
  return { paneId: `p-${name}`, agent: name, state, message, workspace };
}

describe('placing agents on tabs', () => {
  const cases: {
    name: string;
    agents: CorvaneAgent[];
    tabs: { tabId: string; cwds: string[] }[];
    activity: Record<string, string>;
    unplaced: string[];
  }[] = [
    {
      name: 'blocked agent whose folder two tabs share is not placed',
      agents: [agent('a', 'blocked', '/work/app')],
      tabs: [
        { tabId: 't1', cwds: ['/work/app'] },
        { tabId: 't2', cwds: ['/work/app'] },
      ],
      activity: {},
      unplaced: ['a'],
    },
    {
      name: 'working agent lands on the one tab inside its folder',
      agents: [agent('a', 'working', '/work/app')],
      tabs: [
        { tabId: 't1', cwds: ['/work/app/src'] },
        { tabId: 't2', cwds: ['/other'] },
      ],
      activity: { t1: 'working' },
      unplaced: [],
    },
    {
      name: 'blocked wins over working on one tab, in either order',
      agents: [
        agent('w', 'working', '/w'),
        agent('b', 'blocked', '/w'),
        agent('w2', 'working', '/w'),
      ],
      tabs: [{ tabId: 't1', cwds: ['/w'] }],
      activity: { t1: 'blocked' },
      unplaced: [],
    },
    {
      name: 'an exact folder beats tabs that are only inside it',
      agents: [agent('a', 'blocked', '/w')],
      tabs: [
        { tabId: 't1', cwds: ['/w/x'] },
        { tabId: 't2', cwds: ['/w'] },
        { tabId: 't3', cwds: ['/w/y'] },
      ],
      activity: { t2: 'blocked' },
      unplaced: [],
    },
    {
      name: 'trailing and doubled slashes and backslashes still match',
      agents: [agent('a', 'working', '/work//app/'), agent('b', 'blocked', 'C:\\src\\')],
      tabs: [
        { tabId: 't1', cwds: ['/work/app//'] },
        { tabId: 't2', cwds: ['C:/src', ''] },
      ],
      activity: { t1: 'working', t2: 'blocked' },
      unplaced: [],
    },
    {
      name: 'agent below a pane folder, without folder, idle or unplaced working are not placed',
      agents: [
        agent('sub', 'blocked', '/work/app/sub'),
        agent('none', 'blocked', null),
        agent('idle', 'idle', '/work/app'),
        agent('lost', 'working', '/elsewhere'),
      ],
      tabs: [{ tabId: 't1', cwds: ['/work/app'] }],
      activity: {},
      unplaced: ['sub', 'none'],
    },
    {
      name: 'every absolute folder lies inside "/", and "/x" is not inside "/w"',
      agents: [agent('root', 'working', '/'), agent('w', 'blocked', '/w')],
      tabs: [
        { tabId: 't1', cwds: ['/srv'] },
        { tabId: 't2', cwds: ['/wx'] },
      ],
      activity: {},
      unplaced: ['w'],
    },
  ];
  it.each(cases)('$name', ({ agents, tabs, activity, unplaced }) => {
    const placement = placeCorvaneAgents(agents, tabs);
    expect(Object.fromEntries(placement.tabActivity)).toEqual(activity);
    expect(placement.unplaced.map((a) => a.agent)).toEqual(unplaced);
  });
});

describe('banner text', () => {
  it.each([
    { agents: [], text: undefined },
    {
      agents: [agent('claude', 'blocked', null, 'approve rm?')],
      text: 'claude is waiting: approve rm?',
    },
    { agents: [agent('claude', 'blocked', null, '')], text: 'claude is waiting for you' },
    {
      agents: [agent('a', 'blocked', null), agent('b', 'blocked', null)],
      text: 'a, b are waiting for you',
    },
    {
      agents: ['a', 'b', 'c'].map((n) => agent(n, 'blocked', null, 'm')),
      text: 'a, b, c are waiting for you',
    },
    {
      agents: ['a', 'b', 'c', 'd'].map((n) => agent(n, 'blocked', null)),
      text: '4 agents are waiting for you',
    },
    { agents: [agent('w', 'working', null)], text: undefined },
  ])('$text', ({ agents, text }) => {
    expect(waitingAgentsMessage(agents)).toBe(text);
  });
});

describe('one poll step on the window state', () => {
  it('marks the tabs, clears them on an empty answer, and keeps the state when nothing changed', () => {
    const makeId = idSequence();
    let state = runInNewTab(initialWindowState(undefined, makeId), 'true', '/work/app', makeId);
    const [first, second] = currentWorkspace(state).tabs;
    expect(second?.paneTree.kind === 'leaf' && second.paneTree.pane.cwd).toBe('/work/app');

    const blocked = applyCorvaneAgents(state, [agent('a', 'blocked', '/work/app', 'ok?')]);
    const marked = currentWorkspace(blocked.state).tabs;
    expect(marked.map((t) => [Boolean(t.needsAttention), Boolean(t.agentWorking)])).toEqual([
      [false, false],
      [true, false],
    ]);
    expect(marked[0]).toBe(first);
    expect(blocked.banner).toBeUndefined();
    state = blocked.state;

    expect(applyCorvaneAgents(state, [agent('a', 'blocked', '/work/app')]).state).toBe(state);

    const cleared = applyCorvaneAgents(state, []);
    expect(currentWorkspace(cleared.state).tabs[1]?.needsAttention).toBe(false);
    expect(applyCorvaneAgents(state, [agent('z', 'blocked', '/nowhere')]).banner).toBe(
      'z is waiting for you',
    );
  });
});

describe('poll cadence', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('asks at once, then 4 s after an answer with agents and 30 s after an empty or failed one', async () => {
    vi.useFakeTimers();
    const answers: (() => Promise<CorvaneAgent[]>)[] = [
      () => Promise.resolve([agent('i', 'idle', null)]),
      () => Promise.resolve([]),
      () => Promise.reject(new Error('gone')),
      () => Promise.resolve([agent('w', 'working', null)]),
    ];
    const asked: number[] = [];
    const seen: number[] = [];
    const stop = startCorvanePoll({
      fetchAgents: () => {
        asked.push(Date.now());
        const next = answers.shift();
        return next ? next() : new Promise(() => {});
      },
      onAgents: (agents) => seen.push(agents.length),
    });
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked.map((t) => t - start)).toEqual([0]);
    await vi.advanceTimersByTimeAsync(CORVANE_POLL_BUSY_MS - 1);
    expect(asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(CORVANE_POLL_IDLE_MS * 2);
    expect(asked.map((t) => t - start)).toEqual([
      0,
      4000,
      4000 + CORVANE_POLL_IDLE_MS,
      4000 + 2 * CORVANE_POLL_IDLE_MS,
    ]);
    expect(seen).toEqual([1, 0, 0, 1]);
    stop();
    await vi.advanceTimersByTimeAsync(CORVANE_POLL_IDLE_MS * 2);
    expect(asked).toHaveLength(4);
  });

  it('ignores an answer that arrives after the shell went away and asks no more', async () => {
    vi.useFakeTimers();
    let answer: (agents: CorvaneAgent[]) => void = () => {};
    let asks = 0;
    const seen: CorvaneAgent[][] = [];
    const stop = startCorvanePoll({
      fetchAgents: () => {
        asks += 1;
        return new Promise((resolve) => (answer = resolve));
      },
      onAgents: (agents) => seen.push(agents),
    });
    stop();
    answer([agent('a', 'blocked', null)]);
    await vi.advanceTimersByTimeAsync(CORVANE_POLL_IDLE_MS * 2);
    expect(seen).toEqual([]);
    expect(asks).toBe(1);
  });
});
