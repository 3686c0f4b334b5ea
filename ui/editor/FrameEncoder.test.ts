import { describe, expect, it } from 'vitest';
import {
  BLANK_CELL,
  DEFAULT_ATTRS,
  type Cell,
  type CellAttrs,
  type CellColor,
} from '../terminal/core/Cell';
import { testTerminal } from '../terminal/core/testTerminal';
import type { RenderSource } from '../terminal/render/RenderSource';
import { FrameEncoder, cellSgr, encodeRow } from './FrameEncoder';

const ESC = '\x1b';
const FULL_PREFIX = `${ESC}[?25l${ESC}[?1002h${ESC}[?1006h${ESC}[0m${ESC}[2J${ESC}[H`;

function cell(
  char: string,
  fg: CellColor = { type: 'default' },
  bg: CellColor = { type: 'default' },
  attrs: Partial<CellAttrs> = {},
  width: 0 | 1 | 2 = 1,
): Cell {
  return { char, fg, bg, attrs: { ...DEFAULT_ATTRS, ...attrs }, width };
}

function textCells(text: string, cols: number): Cell[] {
  const cells = Array.from(text, (char) => cell(char));
  while (cells.length < cols) cells.push(BLANK_CELL);
  return cells;
}

class GridSource implements RenderSource {
  viewportPixelOffset = 0;
  viewportOffset = 0;
  scrollbackLength = 0;
  selection = null;
  searchMatches = null;
  cursorHidden = false;
  cursor = { row: 0, col: 0, visible: true };
  constructor(public grid: Cell[][]) {}
  getVisibleGrid(): Cell[][] {
    return this.grid;
  }
}

/** Each visible cell of a screen as char, colours and attributes that the encoding carries. */
function describeGrid(grid: readonly (readonly Cell[])[]) {
  return grid.map((row) =>
    row.map((c) => ({
      char: c.char === '' && c.width !== 0 ? ' ' : c.char,
      width: c.width,
      fg: c.fg,
      bg: c.bg,
      bold: c.attrs.bold,
      italic: c.attrs.italic,
      underline: c.attrs.underline,
      dim: c.attrs.dim,
      inverse: c.attrs.inverse,
      strikethrough: c.attrs.strikethrough,
    })),
  );
}

const ROWS = 4;
const COLS = 10;

function styledGrid(): Cell[][] {
  const red: CellColor = { type: 'indexed', index: 1 };
  const brightWhite: CellColor = { type: 'indexed', index: 15 };
  const grey: CellColor = { type: 'indexed', index: 244 };
  const rgb: CellColor = { type: 'rgb', r: 10, g: 200, b: 30 };
  const row0 = textCells(' 1 const', COLS);
  row0[3] = cell('c', red, rgb, { bold: true });
  row0[4] = cell('o', brightWhite, { type: 'default' }, { italic: true, underline: true });
  row0[5] = cell('n', grey, { type: 'indexed', index: 9 }, { dim: true, strikethrough: true });
  row0[6] = cell('s', { type: 'default' }, { type: 'default' }, { inverse: true });
  const row1 = textCells('中', COLS);
  row1[0] = cell('中', rgb, { type: 'default' }, {}, 2);
  row1[1] = cell('', rgb, { type: 'default' }, {}, 0);
  row1[2] = cell('x');
  // A row shorter than the width: the rest is blank.
  const row2 = [cell('a'), cell('b')];
  return [row0, row1, row2, textCells('status', COLS)];
}

describe('cellSgr', () => {
  it.each([
    ['default cell', cell('a'), `${ESC}[0;39;49m`],
    ['indexed below 8', cell('a', { type: 'indexed', index: 5 }), `${ESC}[0;35;49m`],
    ['bright indexed', cell('a', { type: 'indexed', index: 11 }), `${ESC}[0;93;49m`],
    ['256-colour index', cell('a', { type: 'indexed', index: 200 }), `${ESC}[0;38;5;200;49m`],
    [
      'rgb background',
      cell('a', { type: 'default' }, { type: 'rgb', r: 1, g: 2, b: 3 }),
      `${ESC}[0;39;48;2;1;2;3m`,
    ],
    [
      'attributes in their order',
      cell(
        'a',
        { type: 'default' },
        { type: 'default' },
        {
          strikethrough: true,
          inverse: true,
          underline: true,
          italic: true,
          dim: true,
          bold: true,
        },
      ),
      `${ESC}[0;1;2;3;4;7;9;39;49m`,
    ],
  ])('%s', (_name, c, expected) => {
    expect(cellSgr(c)).toBe(expected);
  });
});

describe('encodeRow', () => {
  it('writes an SGR only where the style changes and skips continuation cells', () => {
    const row = [cell('a'), cell('b'), cell('中', { type: 'indexed', index: 2 }, undefined, {}, 2)];
    row.push(cell('', { type: 'indexed', index: 2 }, undefined, {}, 0));
    expect(encodeRow(row, 5)).toBe(`${ESC}[0;39;49mab${ESC}[0;32;49m中${ESC}[0;39;49m `);
  });
});

describe('FrameEncoder', () => {
  it('round trip: a frame fed to the parser gives the same visible grid', () => {
    const source = new GridSource(styledGrid());
    source.cursor = { row: 1, col: 2, visible: true };
    const encoder = new FrameEncoder();
    const terminal = testTerminal(ROWS, COLS);
    terminal.write(encoder.encode(source, ROWS, COLS));
    const expected = source.grid.map((row) => {
      const full = [...row];
      while (full.length < COLS) full.push(BLANK_CELL);
      return full;
    });
    expect(describeGrid(terminal.screen.getVisibleGrid())).toEqual(describeGrid(expected));
    expect(terminal.screen.cursor.row).toBe(1);
    expect(terminal.screen.cursor.col).toBe(2);
  });

  it('round trip: a difference frame after changes brings the screen level again', () => {
    const source = new GridSource(styledGrid());
    const encoder = new FrameEncoder();
    const terminal = testTerminal(ROWS, COLS);
    terminal.write(encoder.encode(source, ROWS, COLS));
    source.grid[2] = textCells('changed!', COLS);
    source.grid[1] = textCells('', COLS);
    const update = encoder.encode(source, ROWS, COLS);
    expect(update.startsWith(FULL_PREFIX)).toBe(false);
    expect(update).not.toContain(`${ESC}[1;1H${ESC}[K`);
    terminal.write(update);
    expect(terminal.lines()).toEqual([' 1 const', '', 'changed!', 'status']);
  });

  it('a first frame after reset starts with the full-redraw prefix', () => {
    const source = new GridSource(styledGrid());
    const encoder = new FrameEncoder();
    expect(encoder.encode(source, ROWS, COLS).startsWith(FULL_PREFIX)).toBe(true);
    encoder.reset();
    expect(encoder.encode(source, ROWS, COLS).startsWith(FULL_PREFIX)).toBe(true);
    // A different row count is a full redraw too.
    expect(encoder.encode(source, ROWS - 1, COLS).startsWith(FULL_PREFIX)).toBe(true);
  });

  it('an unchanged frame is empty and a caret move emits only the cursor part', () => {
    const source = new GridSource(styledGrid());
    const encoder = new FrameEncoder();
    encoder.encode(source, ROWS, COLS);
    expect(encoder.encode(source, ROWS, COLS)).toBe('');
    expect(encoder.encodeBytes(source, ROWS, COLS)).toBeNull();
    source.cursor = { row: 2, col: 5, visible: true };
    expect(encoder.encode(source, ROWS, COLS)).toBe(`${ESC}[0m${ESC}[3;6H${ESC}[?25h`);
    source.cursorHidden = true;
    expect(encoder.encode(source, ROWS, COLS)).toBe(`${ESC}[0m${ESC}[?25l`);
  });

  it('encodeBytes gives UTF-8', () => {
    const source = new GridSource([[cell('é')]]);
    const bytes = new FrameEncoder().encodeBytes(source, 1, 1);
    expect(new TextDecoder().decode(bytes ?? new Uint8Array())).toContain('é');
  });
});
