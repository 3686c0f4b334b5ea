import { describe, expect, it } from 'vitest';
import type { CommandRegion, MarkdownRow } from './RegionCaches';
import { testTerminal } from './testTerminal';
import { decodeUtf8 } from './utf8';

const CSI = '\x1b[';
const numbered = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}`).join('\r\n');

describe('viewport', () => {
  it('shows scrollback rows when scrolled back and maps screen rows to buffer rows', () => {
    const t = testTerminal(3, 10).write(numbered(6));
    t.screen.scrollViewport(2);
    expect(t.lines()).toEqual(['line 1', 'line 2', 'line 3']);
    expect([
      t.screen.screenToBuffer(0),
      t.screen.bufferToScreen(3),
      t.screen.bufferToScreen(5),
    ]).toEqual([1, 2, null]);
    t.screen.scrollViewport(100);
    expect(t.screen.viewportOffset).toBe(3);
    t.screen.resetViewport();
    expect(t.lines()).toEqual(['line 3', 'line 4', 'line 5']);
  });

  it('scrolls by pixels with a fraction and clamps at both ends', () => {
    const t = testTerminal(3, 10).write(numbered(6));
    const s = t.screen;
    expect(s.scrollViewportPixels(0, 20)).toBe(false);
    expect(s.scrollViewportPixels(Number.NaN, 20)).toBe(false);
    expect(s.scrollViewportPixels(30, 20)).toBe(true);
    expect([s.viewportOffset, s.viewportPixelOffset]).toEqual([1, 10]);
    expect(s.scrollViewportPixels(1000, 20)).toBe(true);
    expect([s.viewportOffset, s.viewportPixelOffset]).toEqual([3, 0]);
    expect(s.scrollViewportPixels(5, 20)).toBe(false);
    expect(s.scrollViewportPixels(-59.995, 20)).toBe(true);
    expect([s.viewportOffset, s.viewportPixelOffset]).toEqual([0, 0]);
  });

  it('getVisibleGrid adds extra rows around the view, blank beyond the buffer', () => {
    const t = testTerminal(2, 6).write(numbered(3));
    const rows = t.screen.getVisibleGrid(2, 1).map((cells) => t.screen.visibleRowText(cells));
    expect(rows).toEqual(['', 'line 0', 'line 1', 'line 2', '']);
    expect(t.screen.getVisibleGrid(1, 1).every((row) => row.length === 6)).toBe(true);
  });
});

describe('text of rows and selections', () => {
  it('copies a selection over a wrapped row as one line, in either direction', () => {
    const t = testTerminal(4, 10).write('first line\r\n', 'wrapped text goes on', '\r\nlast');
    t.screen.selection = { startRow: 1, startCol: 8, endRow: 2, endCol: 3 };
    expect(t.screen.getSelectedText()).toBe('text g');
    t.screen.selection = { startRow: 3, startCol: 1, endRow: 0, endCol: 6 };
    expect(t.screen.getSelectedText()).toBe('line\nwrapped text goes on\nla');
  });

  it('getScrollbackText joins wrapped rows and trims the rest', () => {
    const t = testTerminal(3, 5).write('abcdefg  \r\nx   \r\n');
    expect(t.screen.getScrollbackText()).toBe('abcdefg\nx');
  });

  it('reads the url of a visible cell', () => {
    const t = testTerminal(2, 6).write('\x1b]8;;http://a\x07ab\x1b]8;;\x07\r\n\r\n');
    t.screen.scrollViewport(1);
    expect([t.screen.getUrlAt(0, 1), t.screen.getUrlAt(0, 2), t.screen.getUrlAt(5, 0)]).toEqual([
      'http://a',
      '',
      '',
    ]);
  });
});

describe('serializeScreen', () => {
  const decode = decodeUtf8;

  it('redraws the grid with renditions and the cursor', () => {
    const t = testTerminal(2, 4).write(`${CSI}1;31mhi${CSI}0m${CSI}2;2H`);
    expect(decode(t.screen.serializeScreen())).toBe(
      '\x1b[0m\x1b[2J\x1b[H\x1b[0;1;31;49mhi\x1b[0;39;49m  \x1b[2;1H    \x1b[0m\x1b[2;2H',
    );
  });

  it.each<[string, string]>([
    [`${CSI}38;5;200;48;2;1;2;3m`, '\x1b[0;38;5;200;48;2;1;2;3m'],
    [`${CSI}2;3;4;7;9;92;100m`, '\x1b[0;2;3;4;7;9;92;100m'],
  ])('writes colour and attribute codes for %j', (sgr, rendition) => {
    const t = testTerminal(1, 1).write(sgr, 'x');
    expect(decode(t.screen.serializeScreen())).toContain(rendition + 'x');
  });

  it('a fresh screen fed the serialisation shows the same cells', () => {
    const source = testTerminal(3, 8).write(
      `${CSI}1mbold${CSI}0m 中\r\n${CSI}44mbg${CSI}0m e\u0301\r\n\u{1F44D}x`,
    );
    const copy = testTerminal(3, 8).write(source.screen.serializeScreen());
    expect(copy.screen.getVisibleGrid()).toEqual(source.screen.getVisibleGrid());
    expect(copy.screen.cursor).toEqual(source.screen.cursor);
  });
});

describe('region caches', () => {
  const detect = (text: string): CommandRegion[] => {
    const at = text.indexOf('npm test');
    return at < 0 ? [] : [{ start: at, end: at + 8, command: 'npm test' }];
  };

  it('finds commands across wrapped rows and reruns only when rows change', () => {
    const t = testTerminal(3, 10).write('run: npm test\r\nother');
    let calls = 0;
    const counting = (text: string) => {
      calls++;
      return detect(text);
    };
    expect(t.screen.scanCommandsInViewport(counting)).toBe(true);
    expect(t.screen.getCommandRegionsForRow(0)).toEqual([
      { start: 5, end: 10, command: 'npm test' },
    ]);
    expect(t.screen.getCommandRegionsForRow(1)).toEqual([
      { start: 0, end: 3, command: 'npm test' },
    ]);
    expect(t.screen.getCommandAt(1, 2)?.command).toBe('npm test');
    expect(t.screen.getCommandAt(1, 3)).toBeNull();
    const before = calls;
    expect(t.screen.scanCommandsInViewport(counting)).toBe(false);
    expect(calls).toBe(before);
    t.write('!');
    expect(t.screen.scanCommandsInViewport(counting)).toBe(false);
    expect(calls).toBeGreaterThan(before);
  });

  it('skips a line whose start is above the view', () => {
    const t = testTerminal(2, 10).write('run: npm test\r\n');
    expect(t.screen.isBufferRowWrapped(1)).toBe(true);
    expect(t.screen.screenToBuffer(0)).toBe(1);
    t.screen.scanCommandsInViewport(detect);
    expect(t.screen.getCommandRegionsForRow(0)).toEqual([]);
  });

  it('classifies markdown rows and keeps unchanged descriptors', () => {
    const t = testTerminal(3, 10).write('# Title\r\ntext\r\n');
    const classify = (rows: readonly string[]): (MarkdownRow | null)[] =>
      rows.map((text) => (text.startsWith('#') ? { kind: 'heading', text } : null));
    expect(t.screen.scanMarkdownInViewport(classify)).toBe(true);
    expect(t.screen.getMarkdownForRow(0)).toEqual({ kind: 'heading', text: '# Title' });
    expect(t.screen.getMarkdownForRow(1)).toBeNull();
    expect(t.screen.scanMarkdownInViewport(classify)).toBe(false);
    t.screen.clearMarkdownRegions();
    expect(t.screen.getMarkdownForRow(0)).toBeNull();
  });
});

it('estimates memory from the cells held', () => {
  const t = testTerminal(2, 10).write('a\r\nbb\r\nccc');
  expect(t.screen.getMemoryStats()).toEqual({
    gridRows: 2,
    gridCols: 10,
    scrollbackLines: 1,
    maxScrollback: 10000,
    promptMarkers: 0,
    estimatedKB: Math.round((21 * 160) / 1024),
    estimatedMB: 0,
  });
});
