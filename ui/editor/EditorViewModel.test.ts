import { describe, expect, it } from 'vitest';
import type { Cell, CellColor } from '../terminal/core/Cell';
import { BUILT_IN_THEMES } from '../settings/themes';
import type { LineRecord } from './EditorDocumentProxy';
import { EditorViewModel, hexChannels, mixHex } from './EditorViewModel';
import { TOKEN_STYLES, tokenStyle } from './tokenStyle';

const THEME = {
  background: '#000000',
  selectionBg: '#646464',
  tabInactive: '#102030',
  titleBarText: '#a0b0c0',
};
const SELECTION: CellColor = { type: 'rgb', r: 100, g: 100, b: 100 };
const CURRENT_LINE: CellColor = { type: 'rgb', r: 30, g: 30, b: 30 };

function model(lines: (string | LineRecord)[], rows = 6, cols = 20) {
  const records = lines.map((line) => (typeof line === 'string' ? { text: line, runs: [] } : line));
  const m = new EditorViewModel(rows, cols, THEME, (line) => records[line] ?? null);
  m.lineCount = records.length;
  return m;
}

const text = (row: readonly Cell[]) =>
  row
    .filter((cell) => cell.width !== 0)
    .map((cell) => cell.char)
    .join('');

describe('theme colours', () => {
  it.each([
    ['#1a2b3c', [26, 43, 60]],
    ['1a2b3c', [26, 43, 60]],
    ['#abc', [170, 187, 204]],
    ['#zz0010', [0, 0, 16]],
  ])('%s', (color, channels) => {
    expect(hexChannels(color)).toEqual(channels);
  });

  it('mixHex rounds each channel and writes lower-case hex', () => {
    expect(mixHex('#000000', '#646464', 0.3)).toBe('#1e1e1e');
    expect(mixHex('#FFF', '#000', 0.5)).toBe('#808080');
  });
});

describe('gutter', () => {
  it.each([
    [1, 3],
    [9, 3],
    [10, 4],
    [99, 4],
    [100, 5],
  ])('a document of %i lines has a %i-column gutter', (lines, width) => {
    const m = model(Array.from({ length: lines }, () => 'x'));
    expect(m.gutterWidth).toBe(width);
    expect(m.textColumns).toBe(20 - width);
  });

  it('right-aligns the number one column before the text, dimmed except on the caret line', () => {
    const m = model(Array.from({ length: 10 }, (_, i) => `l${i}`));
    m.caret = { line: 1, ch: 0 };
    const grid = m.getVisibleGrid(0, 0);
    expect(text(grid[0] as Cell[]).slice(0, 6)).toBe('  1 l0');
    expect(grid[0]?.[2]?.fg).toEqual({ type: 'indexed', index: 8 });
    expect(grid[1]?.[2]?.fg).toEqual({ type: 'default' });
    // The caret line's text area has its own background; the gutter keeps the default.
    expect(grid[1]?.[1]?.bg).toEqual({ type: 'default' });
    expect(grid[1]?.[10]?.bg).toEqual(CURRENT_LINE);
    expect(grid[0]?.[10]?.bg).toEqual({ type: 'default' });
  });

  it('lines past the document and lines outside the window stay blank', () => {
    const m = model(['a', 'b']);
    m.lineCount = 3;
    const grid = m.getVisibleGrid(0, 0);
    expect(text(grid[1] as Cell[]).trim()).toBe('2 b');
    expect(text(grid[2] as Cell[]).trim()).toBe('3');
    expect(text(grid[3] as Cell[]).trim()).toBe('');
  });
});

describe('token colours', () => {
  it('maps every kind to its palette colour and attributes', () => {
    expect(TOKEN_STYLES.map((s) => (s.fg.type === 'indexed' ? s.fg.index : 'default'))).toEqual([
      'default',
      5,
      2,
      11,
      8,
      6,
      4,
      'default',
      3,
      1,
      15,
    ]);
    expect(tokenStyle(4).attrs.italic).toBe(true);
    expect(tokenStyle(10).attrs.bold).toBe(true);
    expect(tokenStyle(42)).toBe(tokenStyle(0));
    expect(tokenStyle(-1)).toBe(tokenStyle(0));
  });

  it('colours code points by run, in code points, and draws wide characters with a continuation', () => {
    const m = model([
      {
        text: "s = '😀中';",
        runs: [
          [2, 1, 9],
          [4, 4, 2],
          [8, 1, 7],
        ],
      },
    ]);
    const row = m.getVisibleGrid(0, 0)[0] as Cell[];
    const g = m.gutterWidth;
    expect(row[g]?.fg).toEqual({ type: 'default' });
    expect(row[g + 2]?.fg).toEqual({ type: 'indexed', index: 1 });
    expect(row[g + 4]).toMatchObject({ char: "'", fg: { type: 'indexed', index: 2 } });
    expect(row[g + 5]).toMatchObject({ char: '😀', width: 2 });
    expect(row[g + 6]).toMatchObject({ char: '', width: 0, fg: { type: 'indexed', index: 2 } });
    expect(row[g + 7]).toMatchObject({ char: '中', width: 2 });
    expect(row[g + 9]).toMatchObject({ char: "'", fg: { type: 'indexed', index: 2 } });
    expect(row[g + 10]).toMatchObject({ char: ';', fg: { type: 'default' } });
  });

  it('a tab takes its columns as blanks and leftColumn scrolls the text under the gutter', () => {
    const m = model(['a\tb']);
    const g = m.gutterWidth;
    expect(text(m.getVisibleGrid(0, 0)[0] as Cell[]).slice(g, g + 6)).toBe('a   b ');
    m.leftColumn = 4;
    expect(text(m.getVisibleGrid(0, 0)[0] as Cell[]).slice(0, g + 2)).toBe(' 1 b ');
  });
});

describe('selection', () => {
  it('from (0, 2) to (2, 0) marks line ends of lines 0 and 1 but not of line 2', () => {
    const m = model(['abcd', 'ef', 'gh']);
    m.selectionRange = { anchor: { line: 2, ch: 0 }, head: { line: 0, ch: 2 } };
    const g = m.gutterWidth;
    const grid = m.getVisibleGrid(0, 0);
    const selected = (row: number) =>
      (grid[row] as Cell[])
        .map((cell, x) => (cell.bg === m.selectionBg ? x - g : null))
        .filter((x) => x !== null);
    expect(selected(0)).toEqual([2, 3, 4]);
    expect(selected(1)).toEqual([0, 1, 2]);
    expect(selected(2)).toEqual([]);
    expect(m.orderedSelection()).toEqual({ start: { line: 0, ch: 2 }, end: { line: 2, ch: 0 } });
    expect(grid[0]?.[g + 2]?.bg).toEqual(SELECTION);
  });

  it('an anchor equal to the head is no selection', () => {
    const m = model(['abc']);
    m.selectionRange = { anchor: { line: 0, ch: 1 }, head: { line: 0, ch: 1 } };
    expect(m.hasSelection()).toBe(false);
    expect(m.orderedSelection()).toBeNull();
  });
});

describe('caret', () => {
  it('sits after a tab at display column 4 (a tab at column 2 takes 2 columns)', () => {
    const m = model(['ab\tc']);
    m.caret = { line: 0, ch: 3 };
    expect(m.cursor).toEqual({ row: 0, col: m.gutterWidth + 4, visible: true });
    expect(m.cursorHidden).toBe(false);
  });

  it('is hidden above the view, on the status row, and scrolled off to either side', () => {
    const m = model(
      Array.from({ length: 30 }, () => 'x'.repeat(40)),
      6,
      20,
    );
    m.topLine = 5;
    m.caret = { line: 4, ch: 0 };
    expect(m.cursorHidden).toBe(true);
    m.caret = { line: 10, ch: 0 };
    expect(m.cursor.row).toBe(5);
    expect(m.cursorHidden).toBe(true);
    m.caret = { line: 9, ch: 0 };
    expect(m.cursorHidden).toBe(false);
    m.caret = { line: 9, ch: 30 };
    expect(m.cursorHidden).toBe(true);
    m.caret = { line: 9, ch: 2 };
    m.leftColumn = 3;
    expect(m.cursorHidden).toBe(true);
    expect(m.cursor.col).toBe(m.gutterWidth);
  });

  it('follows caretVisible and clamps positions to the document', () => {
    const m = model(['abc', 'de']);
    m.caretVisible = false;
    expect(m.cursor.visible).toBe(false);
    expect(m.clampPosition({ line: 9, ch: 9 })).toEqual({ line: 1, ch: 2 });
    expect(m.clampPosition({ line: -1, ch: -4 })).toEqual({ line: 0, ch: 0 });
  });
});

describe('status row and smooth scrolling', () => {
  it('writes the texts at both ends in the status colours and stays sticky', () => {
    const m = model(['a'], 4, 24);
    m.statusLeft = '● a.ts';
    m.statusRight = 'Ln 1, Col 1';
    const grid = m.getVisibleGrid(1, 0);
    expect(grid).toHaveLength(5);
    const status = grid[4] as Cell[];
    expect(text(status)).toBe(' ● a.ts     Ln 1, Col 1 ');
    expect(status[0]?.bg).toEqual({ type: 'rgb', r: 16, g: 32, b: 48 });
    expect(status[3]?.fg).toEqual({ type: 'rgb', r: 160, g: 176, b: 192 });
    expect(m.stickyBottomRows).toBe(1);
    m.pixelOffset = 7.5;
    m.topLine = 3;
    expect(m.viewportPixelOffset).toBe(7.5);
    expect(m.scrollbackLength).toBe(3);
  });

  it('draws the line above the view in the extra row', () => {
    const m = model(['zero', 'one', 'two']);
    m.topLine = 1;
    const grid = m.getVisibleGrid(1, 0);
    expect(text(grid[0] as Cell[]).trim()).toBe('1 zero');
    expect(text(grid[1] as Cell[]).trim()).toBe('2 one');
  });

  it('reuses its pooled rows frame after frame and renews them on resize', () => {
    const m = model(['a']);
    const first = m.getVisibleGrid(0, 0)[0];
    expect(m.getVisibleGrid(0, 0)[0]).toBe(first);
    m.resize(6, 30);
    const resized = m.getVisibleGrid(0, 0)[0];
    expect(resized).not.toBe(first);
    expect(resized).toHaveLength(30);
  });

  it('takes the built-in themes', () => {
    const m = model(['a']);
    m.setTheme(BUILT_IN_THEMES.pendra);
    expect(m.statusBg.type).toBe('rgb');
  });
});
