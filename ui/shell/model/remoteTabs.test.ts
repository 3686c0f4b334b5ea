import { describe, expect, it } from 'vitest';
import { requestCloseWorkspace, type TabWorkCheck } from './closeTab';
import {
  answersRemoteChannels,
  applyRemoteTabAction,
  parseRemoteTabAction,
  remoteTabList,
} from './remoteTabs';
import type { Tab } from './tab';
import { newTab, showOrchestration } from './tabOperations';
import { idSequence } from './testTrees';
import {
  currentWorkspace,
  initialWindowState,
  newWorkspace,
  type WindowState,
} from './windowState';

const idle: TabWorkCheck = { hasRunningCommand: () => false, hasUnsavedEditor: () => false };
const busy = (title: string): TabWorkCheck => ({
  hasRunningCommand: (tab: Tab) => tab.title === title,
  hasUnsavedEditor: () => false,
});
const titles = (state: WindowState) => currentWorkspace(state).tabs.map((t) => t.title);

function threeTabs(): WindowState {
  const makeId = idSequence('r');
  let state = initialWindowState(undefined, makeId);
  state = newTab(state, undefined, makeId);
  return newTab(state, undefined, makeId);
}

describe('which window answers the remote channels', () => {
  it.each([
    ['main', true],
    ['main-1712345678901', false],
    ['main-2', false],
    ['settings-window', false],
    ['', false],
  ])('%j answers: %s', (label, answers) => {
    expect(answersRemoteChannels(label)).toBe(answers);
  });
});

describe('remote tab list', () => {
  it('lists the tabs but the orchestration tab, with null as active while it shows', () => {
    const state = showOrchestration(threeTabs(), idSequence('o'));
    const list = remoteTabList(state);
    expect(list.tabs.map((t) => t.title)).toEqual(['Terminal 1', 'Terminal 2', 'Terminal 3']);
    expect(list.tabs[0]).toMatchObject({ paneCount: 1, kind: 'terminal' });
    expect(list.activeTabId).toBeNull();
  });
});

describe('remote tab actions', () => {
  it.each([
    [null],
    ['new-tab'],
    [{ type: 'select-tab' }],
    [{ type: 'select-tab', tabId: 7 }],
    [{ type: 'explode', tabId: 'x' }],
  ])('refuses the malformed message %j', (message) => {
    expect(parseRemoteTabAction(message)).toBeUndefined();
  });

  it('opens a new tab in the folder the active pane reports', () => {
    const state = threeTabs();
    const result = applyRemoteTabAction(
      state,
      { type: 'new-tab' },
      idle,
      () => '/srv',
      idSequence('n'),
    );
    expect(titles(result.state)).toHaveLength(4);
    expect(currentWorkspace(result.state).tabs.at(-1)?.cwd).toBe('/srv');
  });

  it('selects a tab and asks for a replay; ignores unknown tabs', () => {
    const state = threeTabs();
    const first = currentWorkspace(state).tabs[0]!.id;
    const result = applyRemoteTabAction(
      state,
      { type: 'select-tab', tabId: first },
      idle,
      () => undefined,
    );
    expect(currentWorkspace(result.state).activeTabId).toBe(first);
    expect(result.replay).toBe(true);
    expect(
      applyRemoteTabAction(state, { type: 'select-tab', tabId: 'x' }, idle, () => undefined),
    ).toEqual({ state });
  });

  it('refuses to close a busy tab or the last one, with a notice for the viewer', () => {
    const state = threeTabs();
    const second = currentWorkspace(state).tabs[1]!.id;
    const refused = applyRemoteTabAction(
      state,
      { type: 'close-tab', tabId: second },
      busy('Terminal 2'),
      () => undefined,
    );
    expect(refused.notice).toBe('Terminal 2 needs attention on the host before it can close.');
    expect(refused.state).toBe(state);
    const closed = applyRemoteTabAction(
      state,
      { type: 'close-tab', tabId: second },
      idle,
      () => undefined,
    );
    expect(titles(closed.state)).toEqual(['Terminal 1', 'Terminal 3']);
    const lone = initialWindowState(undefined, idSequence('l'));
    const only = currentWorkspace(lone).tabs[0]!.id;
    expect(
      applyRemoteTabAction(lone, { type: 'close-tab', tabId: only }, idle, () => undefined).notice,
    ).toBe('The last tab cannot be closed.');
  });

  it('moves a tab, and ignores a move without a direction', () => {
    const state = threeTabs();
    const last = currentWorkspace(state).tabs[2]!.id;
    const moved = applyRemoteTabAction(
      state,
      { type: 'move-tab', tabId: last, direction: 'left' },
      idle,
      () => undefined,
    );
    expect(titles(moved.state)).toEqual(['Terminal 1', 'Terminal 3', 'Terminal 2']);
    expect(
      applyRemoteTabAction(state, { type: 'move-tab', tabId: last }, idle, () => undefined).state,
    ).toBe(state);
  });
});

describe('closing a workspace', () => {
  it('asks when one of its tabs runs a command, and closes at once otherwise', () => {
    const makeId = idSequence('w');
    const state = newWorkspace(initialWindowState(undefined, makeId), makeId);
    const first = state.workspaces[0]!.id;
    const asked = requestCloseWorkspace(state, first, busy('Terminal 1'));
    expect(asked.state).toBe(state);
    expect(asked.confirmation).toEqual({
      kind: 'workspace',
      workspaceId: first,
      processes: ['Terminal 1'],
      unsaved: [],
    });
    expect(requestCloseWorkspace(state, first, idle).state.workspaces).toHaveLength(1);
  });

  it('never closes the last workspace', () => {
    const state = initialWindowState(undefined, idSequence('z'));
    expect(requestCloseWorkspace(state, state.activeWorkspaceId, idle)).toEqual({ state });
  });
});
