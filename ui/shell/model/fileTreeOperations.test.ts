import { describe, expect, it } from 'vitest';
import {
  goToFileStartFolder,
  openFileFromTree,
  readableEditorShare,
  replaceEditorFile,
  setPaneDirty,
  toggleFileTree,
} from './fileTreeOperations';
import { findPane, listPanes, type PaneTree } from './paneTree';
import type { Tab } from './tab';
import { updateTab } from './tabOperations';
import { deepFreeze, h, idSequence, leaf, shape, v } from './testTrees';
import { currentTab, initialWindowState, newWorkspace, type WindowState } from './windowState';

function withTree(tree: PaneTree, active: string, fields: Partial<Tab> = {}): WindowState {
  const state = initialWindowState(undefined, idSequence('w'));
  return deepFreeze(
    updateTab(state, currentTab(state).id, (tab) => ({
      ...tab,
      ...fields,
      paneTree: tree,
      activePaneId: active,
    })),
  );
}

describe('toggleFileTree', () => {
  it('puts a tree at 22 percent left of a one-pane terminal tab and takes it away again', () => {
    const state = withTree(leaf('T', { cwd: '/home/me/proj' }), 'T');
    const shown = toggleFileTree(state, '/home/me/proj/src', idSequence('n'));
    const tab = currentTab(shown);
    expect(shape(tab.paneTree)).toBe('v[22,78](n1,T)');
    expect(findPane(tab.paneTree, 'n1')).toEqual({
      id: 'n1',
      title: 'Files',
      treeSeed: '/home/me/proj/src',
      cwd: '/home/me/proj',
    });
    expect(tab.activePaneId).toBe('T');
    expect(tab.title).toBe(currentTab(state).title);
    const hidden = toggleFileTree(shown);
    expect(shape(currentTab(hidden).paneTree)).toBe('T');
    expect(currentTab(hidden).activePaneId).toBe('T');
  });

  it.each([
    [
      'the active editor’s file',
      leaf('E', { filePath: '/p/a.ts', cwd: '/p' }),
      undefined,
      '/p/a.ts',
    ],
    ['the reported folder', leaf('T', { cwd: '/p' }), '/p/sub', '/p/sub'],
    ['the pane’s folder', leaf('T', { cwd: '/p' }), undefined, '/p'],
  ])('seeds from %s', (_, tree, reported, seed) => {
    const state = withTree(tree, listPanes(tree)[0]?.id as string);
    const tab = currentTab(toggleFileTree(state, reported, idSequence('n')));
    expect(findPane(tab.paneTree, 'n1')?.treeSeed).toBe(seed);
  });

  it('does nothing without a seed, and keeps a tree that is the tab’s only pane', () => {
    const bare = withTree(leaf('T'), 'T', { cwd: undefined });
    expect(toggleFileTree(bare)).toBe(bare);
    const only = withTree(leaf('F', { treeSeed: '/p' }), 'F');
    expect(toggleFileTree(only)).toBe(only);
  });

  it('removing the active tree activates the pane beside it', () => {
    const state = withTree(v([22, 78], leaf('F', { treeSeed: '/p' }), leaf('T')), 'F');
    const tab = currentTab(toggleFileTree(state));
    expect(shape(tab.paneTree)).toBe('T');
    expect(tab.activePaneId).toBe('T');
  });
});

describe('openFileFromTree', () => {
  const none = new Set<string>();

  it('a tab of a lone tree gets an editor at 78 percent, active and titling the tab', () => {
    const state = withTree(leaf('F', { treeSeed: '/p' }), 'F');
    const { state: next, outcome } = openFileFromTree(
      state,
      currentTab(state).id,
      '/p/src/a.ts',
      none,
      idSequence('n'),
    );
    const tab = currentTab(next);
    expect(outcome.kind).toBe('opened');
    expect(shape(tab.paneTree)).toBe('v[22,78](F,n1)');
    expect(findPane(tab.paneTree, 'n1')).toEqual({
      id: 'n1',
      title: 'a.ts',
      filePath: '/p/src/a.ts',
      cwd: '/p/src',
    });
    expect(tab.activePaneId).toBe('n1');
    expect(tab.title).toBe('a.ts');
  });

  it('a tree beside a terminal shares its size with the new editor: [22, 78] becomes [11, 11, 78]', () => {
    const state = withTree(v([22, 78], leaf('F', { treeSeed: '/p' }), leaf('T')), 'T', {
      customTitle: 'mine',
    });
    const { state: next } = openFileFromTree(
      state,
      currentTab(state).id,
      '/p/a.ts',
      none,
      idSequence('n'),
    );
    expect(shape(currentTab(next).paneTree)).toBe('v[11,11,78](F,n1,T)');
    expect(currentTab(next).title).toBe(currentTab(state).title);
  });

  // Opening from a tree beside terminals left the editor a 130-pixel column: a new editor gets
  // 60 columns or half the tab, taken from the widest neighbours first.
  it.each([
    [
      'tree and terminal',
      v([22, 78], leaf('F', { treeSeed: '/p' }), leaf('T')),
      0.5,
      'v[11,50,39](F,n1,T)',
    ],
    ['already wide enough', leaf('F', { treeSeed: '/p' }), 0.5, 'v[22,78](F,n1)'],
    [
      'no known width',
      v([22, 78], leaf('F', { treeSeed: '/p' }), leaf('T')),
      0,
      'v[11,11,78](F,n1,T)',
    ],
    [
      'three terminals give evenly',
      v([20, 20, 20, 40], leaf('F', { treeSeed: '/p' }), leaf('A'), leaf('B'), leaf('C')),
      0.45,
      'v[10,45,15,15,15](F,n1,A,B,C)',
    ],
    [
      'beside a row below',
      h([60, 40], v([22, 78], leaf('F', { treeSeed: '/p' }), leaf('T')), leaf('B')),
      0.5,
      'h[60,40](v[11,50,39](F,n1,T),B)',
    ],
    [
      'inside a narrow column, the column grows too',
      v([50, 50], leaf('A'), v([30, 70], leaf('F', { treeSeed: '/p' }), leaf('T'))),
      0.5,
      'v[40.4762,59.5238](A,v[8,84,8](F,n1,T))',
    ],
  ])('%s', (_name, tree, share, expected) => {
    const state = withTree(tree, 'F');
    const id = currentTab(state).id;
    const next = openFileFromTree(state, id, '/p/a.ts', none, idSequence('n'), share).state;
    expect(shape(currentTab(next).paneTree)).toBe(expected);
  });

  it('needs 60 columns, or half the tab when that is less', () => {
    expect(readableEditorShare(1200, 8)).toBeCloseTo(0.4);
    expect(readableEditorShare(800, 8)).toBe(0.5);
    expect(readableEditorShare(0, 8)).toBe(0);
  });

  it('replaces a clean editor’s file, asks for a dirty one and does nothing for the same file', () => {
    const tree = v([22, 78], leaf('F', { treeSeed: '/p' }), leaf('E', { filePath: '/p/a.ts' }));
    const state = withTree(tree, 'F', { hasActivity: true });
    const tabId = currentTab(state).id;

    const same = openFileFromTree(state, tabId, '/p/a.ts', none);
    expect(same).toEqual({ state, outcome: { kind: 'none' } });

    const asked = openFileFromTree(state, tabId, '/p/b.ts', new Set(['E']));
    expect(asked.state).toBe(state);
    expect(asked.outcome).toEqual({ kind: 'ask', tabId, paneId: 'E', filePath: '/p/b.ts' });

    const replaced = currentTab(openFileFromTree(state, tabId, '/p/b.ts', none).state);
    expect(findPane(replaced.paneTree, 'E')).toEqual({
      id: 'E',
      title: 'b.ts',
      filePath: '/p/b.ts',
      cwd: '/p',
    });
    expect(replaced.activePaneId).toBe('E');
    expect(replaced.hasActivity).toBe(false);
    expect(replaced.title).toBe('b.ts');
  });

  it('a tab outside the current workspace opens the file in a new editor tab', () => {
    const state = withTree(leaf('F', { treeSeed: '/p' }), 'F');
    const tabId = currentTab(state).id;
    const elsewhere = newWorkspace(state, idSequence('x'));
    const { state: next } = openFileFromTree(
      elsewhere,
      tabId,
      '/p/a.ts',
      new Set(),
      idSequence('n'),
    );
    const tab = currentTab(next);
    expect(tab.kind).toBe('editor');
    expect(tab.title).toBe('a.ts');
  });

  it('replaceEditorFile keeps a custom tab title', () => {
    const state = withTree(leaf('E', { filePath: '/p/a.ts' }), 'E', { customTitle: 'work' });
    const tab = currentTab(replaceEditorFile(state, currentTab(state).id, 'E', '/q/c.md'));
    expect(tab.title).toBe(currentTab(state).title);
    expect(findPane(tab.paneTree, 'E')?.filePath).toBe('/q/c.md');
  });
});

describe('goToFileStartFolder and setPaneDirty', () => {
  it.each([
    ['the live folder first', '/live', { cwd: '/pane' }, '/tab', '/live'],
    ['then the pane’s folder', undefined, { cwd: '/pane' }, '/tab', '/pane'],
    ['then the tab’s folder', '', {}, '/tab', '/tab'],
    ['else none', undefined, {}, undefined, undefined],
  ])('%s', (_, live, fields, tabCwd, expected) => {
    const state = withTree(leaf('A', fields), 'A', { cwd: tabCwd });
    expect(goToFileStartFolder(currentTab(state), live)).toBe(expected);
  });

  it('the tab shows activity exactly while its editor is unsaved', () => {
    const state = withTree(leaf('E', { filePath: '/p/a.ts' }), 'E');
    const tabId = currentTab(state).id;
    const dirty = setPaneDirty(state, tabId, true);
    expect(currentTab(dirty).hasActivity).toBe(true);
    expect(setPaneDirty(dirty, tabId, true)).toBe(dirty);
    expect(currentTab(setPaneDirty(dirty, tabId, false)).hasActivity).toBe(false);
  });
});
