import { describe, expect, it } from 'vitest';
import { BUILT_IN_THEMES } from '../settings/themes';
import { FileTreeViewModel, type TreeEntry } from './FileTreeViewModel';
import { joinChild, lastSegment, parentOf } from './treePaths';

const entry = (name: string, depth = 0, isDir = false): TreeEntry => ({
  path: `/r/${name}`,
  name,
  isDir,
  depth,
  expanded: false,
  loading: false,
});

const text = (model: FileTreeViewModel) =>
  model.getVisibleGrid(0, 0).map((row) =>
    row
      .filter((c) => c.width !== 0)
      .map((c) => c.char)
      .join('')
      .trimEnd(),
  );

describe('tree path helpers', () => {
  it.each([
    ['/a', 'b', '/a/b'],
    ['/a/', 'b', '/a/b'],
    ['C:\\x', 'y', 'C:\\x\\y'],
    ['C:\\x\\', 'y', 'C:\\x\\y'],
    ['/', 'etc', '/etc'],
  ])('joinChild(%s, %s) is %s', (folder, name, expected) => {
    expect(joinChild(folder, name)).toBe(expected);
  });

  it.each([
    ['/a/b', '/a'],
    ['/a', '/'],
    ['name', 'name'],
    ['C:\\x\\y', 'C:\\x'],
  ])('parentOf(%s) is %s', (path, expected) => {
    expect(parentOf(path)).toBe(expected);
  });

  it.each([
    ['/a/b/', 'b'],
    ['/', '/'],
    ['x', 'x'],
  ])('lastSegment(%s) is %s', (path, expected) => {
    expect(lastSegment(path)).toBe(expected);
  });
});

describe('FileTreeViewModel', () => {
  it('cuts a name wider than the pane at the right edge, wide characters whole', () => {
    const model = new FileTreeViewModel(3, 12, BUILT_IN_THEMES.pendra);
    model.entries = [entry('a-very-long-file-name.txt'), entry('日本語のファイル')];
    expect(text(model).slice(0, 2)).toEqual(['   a-very-lo', '   日本語の']);
    const wide = model.getVisibleGrid(0, 0)[1] as readonly { width: number; char: string }[];
    expect(wide.map((c) => c.width)).toEqual([1, 1, 1, 2, 0, 2, 0, 2, 0, 2, 0, 1]);
    expect(wide[11]?.char).toBe(' ');
  });

  it('scrolls the edit field with the caret and shows … when more text follows', () => {
    const model = new FileTreeViewModel(3, 12, BUILT_IN_THEMES.pendra);
    model.entries = [entry('x')];
    // fieldColumn(0) = 3, fieldWidth(0) = 12 - 3 - 1 = 8.
    model.editing = {
      index: 0,
      mode: 'rename',
      depth: 0,
      text: 'abcdefghijkl',
      caret: 0,
      anchor: 0,
    };
    expect(text(model)[0]).toBe(' > abcdefgh…');
    expect(model.cursor).toMatchObject({ row: 0, col: 3 });
    model.editing = { ...model.editing, caret: 12, anchor: 12 };
    expect(text(model)[0]).toBe(' > efghijkl');
    expect(model.fieldScroll).toBe(4);
    expect(model.cursor).toMatchObject({ row: 0, col: 11 });
    expect(model.cursorHidden).toBe(false);
  });

  it('puts the phantom row below the selected entry and maps display rows around it', () => {
    const model = new FileTreeViewModel(5, 20, BUILT_IN_THEMES.pendra);
    model.entries = [entry('a', 0, true), entry('b'), entry('c')];
    model.editing = { index: 0, mode: 'create-folder', depth: 1, text: 'n', caret: 1, anchor: 1 };
    expect(model.displayCount).toBe(4);
    expect([0, 1, 2, 3].map((d) => model.entryIndexFor(d))).toEqual([0, null, 1, 2]);
    expect(text(model).slice(0, 4)).toEqual([' ▸ a/', '│  ▸ n', '   b', '   c']);
    expect(model.cursor).toMatchObject({ row: 1, col: 6 });
  });

  it('keeps the selection in view, clamps scrolling and marks ancestors bold', () => {
    const model = new FileTreeViewModel(4, 20, BUILT_IN_THEMES.pendra); // 3 list rows
    model.entries = [
      entry('a', 0, true),
      entry('b', 1, true),
      entry('c', 2),
      entry('d', 1),
      entry('e', 0),
    ];
    model.selectedIndex = 2;
    model.getVisibleGrid(0, 0);
    expect([...model.ancestors].sort()).toEqual([0, 1]);
    model.selectedIndex = 4;
    model.revealSelection();
    expect(model.topRow).toBe(2);
    model.topRow = 99;
    model.clampScroll();
    expect(model.topRow).toBe(2);
    expect(model.indexAtScreen(2)).toBe(4);
    expect(model.indexAtScreen(3)).toBeNull();
    model.showStatusLine = false;
    expect(model.listRows).toBe(4);
    expect(model.stickyBottomRows).toBe(0);
  });
});
