import { describe, expect, it } from 'vitest';
import {
  closeConfirmationTexts,
  closeTabNow,
  closeWarningText,
  remoteCloseRefusal,
  requestCloseTab,
  type CloseConfirmation,
  type TabWorkCheck,
} from './closeTab';
import type { Tab } from './tab';
import { reopenClosedTab, runInNewTab, selectTab, toggleOrchestration } from './tabOperations';
import { idSequence } from './testTrees';
import {
  currentTab,
  currentWorkspace,
  initialWindowState,
  newWorkspace,
  type WindowState,
} from './windowState';

const tabs = (state: WindowState) => {
  const workspace = currentWorkspace(state);
  return workspace.tabs.map((t) => `${t.id === workspace.activeTabId ? '*' : ''}${t.title}`);
};
const tabId = (state: WindowState, title: string) =>
  currentWorkspace(state).tabs.find((t) => t.title === title)?.id ?? 'missing';

/** Terminal 1 .. Terminal n; Terminal k is in /dir/k. */
function terminals(n: number, active: number): WindowState {
  const makeId = idSequence();
  let state = initialWindowState(undefined, makeId);
  state = {
    ...state,
    workspaces: state.workspaces.map((w) => ({
      ...w,
      tabs: w.tabs.map((t) => ({ ...t, cwd: '/dir/1' })),
    })),
  };
  for (let i = 2; i <= n; i++) state = runInNewTab(state, 'true', `/dir/${i}`, makeId);
  return selectTab(state, tabId(state, `Terminal ${active}`));
}

const idle: TabWorkCheck = { hasRunningCommand: () => false, hasUnsavedEditor: () => false };
const busy = (running: string[], unsaved: string[] = []): TabWorkCheck => ({
  hasRunningCommand: (t: Tab) => running.includes(t.title),
  hasUnsavedEditor: (t: Tab) => unsaved.includes(t.title),
});

describe('requestCloseTab', () => {
  const cases: { name: string; count: number; active: number; close: number; want: string[] }[] = [
    {
      name: 'active middle: the former third becomes active',
      count: 3,
      active: 2,
      close: 2,
      want: ['Terminal 1', '*Terminal 3'],
    },
    {
      name: 'active last: the new last becomes active',
      count: 3,
      active: 3,
      close: 3,
      want: ['Terminal 1', '*Terminal 2'],
    },
    {
      name: 'inactive tab: the active one stays',
      count: 3,
      active: 1,
      close: 3,
      want: ['*Terminal 1', 'Terminal 2'],
    },
  ];
  it.each(cases)(
    'closes at once when nothing would be lost: $name',
    ({ count, active, close, want }) => {
      const state = terminals(count, active);
      const result = requestCloseTab(state, tabId(state, `Terminal ${close}`), idle);
      expect(result.outcome).toEqual({ kind: 'closed' });
      expect(tabs(result.state)).toEqual(want);
      expect(result.state.closedTabs).toEqual([{ cwd: `/dir/${close}` }]);
    },
  );

  it('asks before closing a tab that runs a command, and the folder can be reopened after cancel', () => {
    const state = terminals(2, 2);
    const { state: asked, outcome } = requestCloseTab(
      state,
      tabId(state, 'Terminal 2'),
      busy(['Terminal 2']),
    );
    expect(outcome).toEqual({
      kind: 'confirm',
      confirmation: {
        kind: 'tab',
        tabId: tabId(state, 'Terminal 2'),
        processes: ['Terminal 2'],
        unsaved: [],
      },
    });
    if (outcome.kind !== 'confirm') throw new Error('expected a question');
    expect(closeConfirmationTexts(outcome.confirmation)).toEqual({
      title: 'Close tab?',
      description: 'This tab has a running process that will be terminated.',
      confirmLabel: 'Close Tab',
      cancelLabel: 'Cancel',
    });
    // Cancel: the tab stays, but its folder was remembered before the question.
    expect(tabs(asked)).toEqual(['Terminal 1', '*Terminal 2']);
    const reopened = reopenClosedTab(asked, idSequence('r'));
    expect(tabs(reopened)).toEqual(['Terminal 1', 'Terminal 2', '*Terminal 3']);
    expect(currentTab(reopened).cwd).toBe('/dir/2');
    expect(reopened.closedTabs).toEqual([]);
  });

  it("closes the window for the workspace's last tab, even with other workspaces, asking first when work would be lost", () => {
    const makeId = idSequence();
    const state = newWorkspace(initialWindowState(undefined, makeId), makeId);
    const only = currentTab(state).id;
    expect(requestCloseTab(state, only, idle)).toEqual({
      state,
      outcome: { kind: 'close-window' },
    });
    const asked = requestCloseTab(state, only, busy(['Terminal 2'], ['Terminal 2']));
    expect(asked.outcome).toEqual({
      kind: 'confirm',
      confirmation: { kind: 'window', processes: ['Terminal 2'], unsaved: ['Terminal 2'] },
    });
    expect(asked.state).toBe(state);
  });

  it('keeps the ten most recent folders, newest first', () => {
    let state = terminals(12, 1);
    for (let k = 2; k <= 12; k++)
      state = requestCloseTab(state, tabId(state, `Terminal ${k}`), idle).state;
    expect(state.closedTabs.map((c) => c.cwd)).toEqual([
      '/dir/12',
      '/dir/11',
      '/dir/10',
      '/dir/9',
      '/dir/8',
      '/dir/7',
      '/dir/6',
      '/dir/5',
      '/dir/4',
      '/dir/3',
    ]);
  });

  it('does nothing for an unknown tab and reopens nothing from an empty list', () => {
    const state = terminals(2, 1);
    expect(requestCloseTab(state, 'nope', idle)).toEqual({ state, outcome: { kind: 'none' } });
    expect(reopenClosedTab(state)).toBe(state);
  });

  it('closeTabNow never removes the last tab', () => {
    const state = terminals(1, 1);
    expect(closeTabNow(state, currentTab(state).id)).toBe(state);
  });
});

describe('close confirmation texts', () => {
  const cases: { confirmation: CloseConfirmation; title: string; description: string }[] = [
    {
      confirmation: { kind: 'tab', tabId: 't', processes: [], unsaved: ['notes.md'] },
      title: 'Discard unsaved changes?',
      description: 'notes.md has unsaved changes that will be lost.',
    },
    {
      confirmation: { kind: 'tab', tabId: 't', processes: ['a'], unsaved: ['a', 'b'] },
      title: 'Discard unsaved changes?',
      description:
        '2 files have unsaved changes that will be lost. This tab has a running process that will be terminated.',
    },
    {
      confirmation: { kind: 'window', processes: ['a'], unsaved: [] },
      title: 'Quit pendra?',
      description: '1 tab has running processes that will be terminated.',
    },
    {
      confirmation: { kind: 'window', processes: ['a', 'b', 'c'], unsaved: [] },
      title: 'Quit pendra?',
      description: '3 tabs have running processes that will be terminated.',
    },
  ];
  it.each(cases)('$title / $description', ({ confirmation, title, description }) => {
    expect(closeConfirmationTexts(confirmation)).toMatchObject({ title, description });
    expect(closeWarningText(confirmation)).toBe(description);
  });

  it('labels the confirm button by kind', () => {
    expect(
      closeConfirmationTexts({ kind: 'window', processes: ['a'], unsaved: [] }).confirmLabel,
    ).toBe('Quit');
  });
});

describe('remoteCloseRefusal', () => {
  it('refuses the last tab besides the orchestration tab and tabs with work, naming the tab', () => {
    const makeId = idSequence();
    const single = toggleOrchestration(initialWindowState(undefined, makeId), makeId);
    expect(remoteCloseRefusal(single, tabId(single, 'Terminal 1'), idle)).toBe(
      'The last tab cannot be closed.',
    );

    const state = terminals(2, 1);
    const id = tabId(state, 'Terminal 2');
    expect(remoteCloseRefusal(state, id, busy([], ['Terminal 2']))).toBe(
      'Terminal 2 needs attention on the host before it can close.',
    );
    expect(remoteCloseRefusal(state, id, idle)).toBeUndefined();
  });
});
