import { describe, expect, it } from 'vitest';
import { deepFreeze, idSequence } from './testTrees';
import {
  closeWorkspace,
  currentTab,
  currentWorkspace,
  cycleWorkspace,
  initialWindowState,
  newWorkspace,
  renameWorkspace,
  selectWorkspace,
  type WindowState,
} from './windowState';

const names = (state: WindowState) =>
  state.workspaces.map((w) => (w.id === state.activeWorkspaceId ? `*${w.name}` : w.name));

/** A window with workspaces Default, Workspace 2 and Workspace 3, the last one current. */
function threeWorkspaces(): WindowState {
  const makeId = idSequence();
  return deepFreeze(
    newWorkspace(newWorkspace(initialWindowState(undefined, makeId), makeId), makeId),
  );
}

const idOf = (state: WindowState, name: string) =>
  state.workspaces.find((w) => w.name === name)?.id ?? '';

describe('workspaces', () => {
  it('starts with one workspace "Default" holding Terminal 1, and numbers new ones from 2', () => {
    const start = initialWindowState(undefined, idSequence());
    expect(names(start)).toEqual(['*Default']);
    expect(currentTab(start).title).toBe('Terminal 1');

    const added = newWorkspace(start, idSequence('n'));
    expect(names(added)).toEqual(['Default', '*Workspace 2']);
    expect(currentTab(added).title).toBe('Terminal 2');
  });

  const closeCases: { name: string; current: string; close: string; want: string[] }[] = [
    {
      name: 'current one: the one before it',
      current: 'Workspace 2',
      close: 'Workspace 2',
      want: ['*Default', 'Workspace 3'],
    },
    {
      name: 'current first: the new first',
      current: 'Default',
      close: 'Default',
      want: ['*Workspace 2', 'Workspace 3'],
    },
    {
      name: 'another one: current stays',
      current: 'Workspace 3',
      close: 'Default',
      want: ['Workspace 2', '*Workspace 3'],
    },
    {
      name: 'unknown id: nothing',
      current: 'Default',
      close: 'nope',
      want: ['*Default', 'Workspace 2', 'Workspace 3'],
    },
  ];
  it.each(closeCases)('close $name', ({ current, close, want }) => {
    const state = threeWorkspaces();
    const selected = selectWorkspace(state, idOf(state, current));
    expect(names(closeWorkspace(selected, idOf(state, close) || close))).toEqual(want);
  });

  it('never closes the last workspace', () => {
    const start = initialWindowState(undefined, idSequence());
    expect(closeWorkspace(start, start.activeWorkspaceId)).toBe(start);
  });

  it('cycles with wrap-around in both directions and not with one workspace', () => {
    const state = threeWorkspaces();
    expect(names(cycleWorkspace(state, 1))).toEqual(['*Default', 'Workspace 2', 'Workspace 3']);
    expect(names(cycleWorkspace(cycleWorkspace(state, 1), -1))).toEqual([
      'Default',
      'Workspace 2',
      '*Workspace 3',
    ]);
    const single = initialWindowState(undefined, idSequence());
    expect(cycleWorkspace(single, 1)).toBe(single);
  });

  it('renames with a trimmed name and ignores a blank one', () => {
    const state = threeWorkspaces();
    const id = idOf(state, 'Default');
    expect(names(renameWorkspace(state, id, '  api  '))).toEqual([
      'api',
      'Workspace 2',
      '*Workspace 3',
    ]);
    expect(renameWorkspace(state, id, '   ')).toBe(state);
  });

  it('ignores selecting an unknown workspace', () => {
    const state = threeWorkspaces();
    expect(selectWorkspace(state, 'nope')).toBe(state);
    expect(currentWorkspace(state).name).toBe('Workspace 3');
  });
});
