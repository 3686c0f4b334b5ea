import { afterEach, describe, expect, it, vi } from 'vitest';
import { activityHoldMs, createActivityTimers } from './activityTimers';
import { applyAgentStatus, clearTabActivity, markTabActivity } from './tabFlags';
import { runInNewTab } from './tabOperations';
import { idSequence } from './testTrees';
import {
  currentTab,
  currentWorkspace,
  initialWindowState,
  newWorkspace,
  type WindowState,
} from './windowState';

function twoTabs(): WindowState {
  const makeId = idSequence();
  return runInNewTab(initialWindowState(undefined, makeId), 'true', undefined, makeId);
}

describe('activity flag', () => {
  it('sets once, clears, and ignores tabs of another workspace', () => {
    const state = twoTabs();
    const id = currentTab(state).id;
    const marked = markTabActivity(state, id);
    expect(currentTab(marked).hasActivity).toBe(true);
    expect(markTabActivity(marked, id)).toBe(marked);
    expect(currentTab(clearTabActivity(marked, id)).hasActivity).toBe(false);

    const moved = newWorkspace(state, idSequence('w'));
    expect(markTabActivity(moved, id)).toBe(moved);
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('stays on while batches arrive less than the hold apart and goes off one hold after the last', () => {
    vi.useFakeTimers();
    const quiet: string[] = [];
    const timers = createActivityTimers((tabId) => quiet.push(tabId));
    timers.touch('t1');
    vi.advanceTimersByTime(activityHoldMs - 100);
    timers.touch('t1');
    vi.advanceTimersByTime(activityHoldMs - 100);
    expect(quiet).toEqual([]);
    vi.advanceTimersByTime(100);
    expect(quiet).toEqual(['t1']);

    timers.touch('t2');
    timers.dispose();
    vi.advanceTimersByTime(activityHoldMs * 2);
    expect(quiet).toEqual(['t1']);
  });
});

describe('applyAgentStatus', () => {
  it('sets the flags from the status and replaces only the tabs whose flags change', () => {
    const state = twoTabs();
    const [first, second] = currentWorkspace(state).tabs;
    const status =
      (blocked: string | undefined, working: string | undefined) => (tab: { id: string }) =>
        tab.id === blocked ? 'blocked' : tab.id === working ? 'working' : undefined;

    const flagged = applyAgentStatus(state, status(first?.id, second?.id));
    const [a, b] = currentWorkspace(flagged).tabs;
    expect([a?.needsAttention, a?.agentWorking, b?.needsAttention, b?.agentWorking]).toEqual([
      true,
      false,
      false,
      true,
    ]);

    expect(applyAgentStatus(flagged, status(first?.id, second?.id))).toBe(flagged);
    const cleared = applyAgentStatus(flagged, status(undefined, second?.id));
    expect(currentWorkspace(cleared).tabs[1]).toBe(b);
    expect(currentWorkspace(cleared).tabs[0]?.needsAttention).toBe(false);
    expect(applyAgentStatus(state, () => undefined)).toBe(state);
  });
});
