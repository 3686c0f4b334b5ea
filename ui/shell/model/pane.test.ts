import { describe, expect, it } from 'vitest';
import {
  createPane,
  isDefaultPaneTitle,
  joinPaneTitles,
  paneDisplayTitle,
  paneKind,
  type Pane,
} from './pane';
import { baseName, cwdLabel, parentDir } from './paths';
import { pane } from './testTrees';

describe('path labels', () => {
  it.each([
    ['/home/me/proj', 'proj'],
    ['/a/b/', 'b'],
    ['/', '~'],
    ['', '~'],
    ['///', '~'],
  ])('cwdLabel(%j) is %j', (path, want) => {
    expect(cwdLabel(path)).toBe(want);
  });

  it.each([
    ['/a/b.txt', 'b.txt'],
    ['C:\\x\\y.txt', 'y.txt'],
    ['/a/b/', '/a/b/'],
    ['plain', 'plain'],
  ])('baseName(%j) is %j', (path, want) => {
    expect(baseName(path)).toBe(want);
  });

  it.each([
    ['/a/b.txt', '/a'],
    ['C:\\x\\y.txt', 'C:\\x'],
    ['/file', undefined],
    ['file', undefined],
  ])('parentDir(%j) is %j', (path, want) => {
    expect(parentDir(path)).toBe(want);
  });
});

describe('paneDisplayTitle', () => {
  const cases: { name: string; pane: Pane; want: string }[] = [
    {
      name: 'numbered placeholder stays',
      pane: pane('p', { title: 'Terminal 3', cwd: '/home/me/proj' }),
      want: 'Terminal 3',
    },
    {
      name: 'program gets the folder in front',
      pane: pane('p', { title: 'vim', cwd: '/home/me/proj' }),
      want: 'proj \u2014 vim',
    },
    {
      name: 'title naming the folder stays',
      pane: pane('p', { title: 'proj: vim', cwd: '/home/me/proj' }),
      want: 'proj: vim',
    },
    {
      name: 'title equal to the folder stays',
      pane: pane('p', { title: 'proj', cwd: '/home/me/proj' }),
      want: 'proj',
    },
    {
      name: 'empty title shows the folder',
      pane: pane('p', { title: '  ', cwd: '/home/me/proj' }),
      want: 'proj',
    },
    { name: 'empty title without folder', pane: pane('p', { title: '' }), want: 'Terminal' },
    { name: 'no folder: trimmed title', pane: pane('p', { title: ' vim ' }), want: 'vim' },
    {
      name: '"Terminals" is not a placeholder',
      pane: pane('p', { title: 'Terminals', cwd: '/x/src' }),
      want: 'src \u2014 Terminals',
    },
  ];
  it.each(cases)('$name', ({ pane: p, want }) => {
    expect(paneDisplayTitle(p)).toBe(want);
  });

  it('joins display titles in order', () => {
    expect(
      joinPaneTitles([
        pane('a', { title: 'vim', cwd: '/src' }),
        pane('b', { title: 'Terminal 2' }),
      ]),
    ).toBe('src \u2014 vim | Terminal 2');
  });
});

describe('isDefaultPaneTitle', () => {
  it.each([
    ['Terminal 1', undefined, true],
    ['Terminal', undefined, false],
    ['proj', '/home/me/proj', true],
    ['proj', undefined, false],
    ['vim', '/home/me/proj', false],
  ] as const)('%j with folder %j → %j', (title, folder, want) => {
    expect(isDefaultPaneTitle(title, folder)).toBe(want);
  });
});

describe('pane records', () => {
  it('creates a terminal pane titled "Terminal" without a folder member', () => {
    const made = createPane(undefined, undefined, () => 'id1');
    expect(made).toStrictEqual({ id: 'id1', title: 'Terminal' });
  });

  it.each([
    [{ treeSeed: '/a', filePath: '/a/b' }, 'file-tree'],
    [{ filePath: '/a/b' }, 'editor'],
    [{ cwd: '/a' }, 'terminal'],
  ] as const)('%j is a %s pane', (fields, want) => {
    expect(paneKind(pane('p', fields))).toBe(want);
  });
});
