// What an editor pane shows, composed as rows of cells for the cell renderer (it is the pane's
// RenderSource): a line-number gutter, the highlighted text of the lines in view from the
// document proxy's window, the caret line's background, the selection (painted here rather
// than by the renderer, since it is kept in document positions) and a status row that does
// not move with the smooth-scroll fraction. Rows are pooled and reused frame after frame.

import { cellWidth } from '../terminal/core/cellWidth';
import {
  DEFAULT_ATTRS,
  DEFAULT_COLOR,
  type Cell,
  type CellAttrs,
  type CellColor,
  type CursorPosition,
} from '../terminal/core/Cell';
import type { RenderSource } from '../terminal/render/RenderSource';
import type { ThemeRecord } from '../settings/themes';
import type { LineRecord } from './EditorDocumentProxy';
import { charColumns, codePointCount, columnOfChar, fitStatusTexts } from './lineMetrics';
import { tokenStyle } from './tokenStyle';

export interface Position {
  line: number;
  ch: number;
}

export interface SelectionRange {
  anchor: Position;
  head: Position;
}

/**
 * A line end whose length the window does not hold: the native side clamps a position past a
 * line's end to that end, so this addresses the end without knowing it.
 */
export const UNKNOWN_LINE_END = 2 ** 31 - 1;

export type LineProvider = (line: number) => LineRecord | null;

type EditorTheme = Pick<ThemeRecord, 'background' | 'selectionBg' | 'tabInactive' | 'titleBarText'>;

/** A pooled cell: the renderer only reads it during a frame, so it is rewritten in place. */
interface PoolCell {
  char: string;
  fg: CellColor;
  bg: CellColor;
  attrs: CellAttrs;
  width: 0 | 1 | 2;
}

const GUTTER_NUMBER_FG: CellColor = Object.freeze({ type: 'indexed', index: 8 });
const TAB = 0x09;

/** The three channels of a theme colour: 3 or 6 hex digits, "#" optional; an unreadable pair is 0. */
export function hexChannels(color: string): [number, number, number] {
  let digits = color.trim().replace(/^#/, '');
  if (digits.length === 3) digits = Array.from(digits, (d) => d + d).join('');
  const channel = (i: number) => {
    const value = Number.parseInt(digits.slice(i * 2, i * 2 + 2), 16);
    return Number.isFinite(value) && /^[0-9a-f]{2}$/i.test(digits.slice(i * 2, i * 2 + 2))
      ? value
      : 0;
  };
  return [channel(0), channel(1), channel(2)];
}

/** Mixes two theme colours channel by channel: a + (b − a) × t, as "#rrggbb". */
export function mixHex(a: string, b: string, t: number): string {
  const from = hexChannels(a);
  const to = hexChannels(b);
  return (
    '#' +
    from
      .map((c, i) => Math.round(c + ((to[i] as number) - c) * t))
      .map((c) => c.toString(16).padStart(2, '0'))
      .join('')
  );
}

function rgb(color: string): CellColor {
  const [r, g, b] = hexChannels(color);
  return Object.freeze({ type: 'rgb', r, g, b });
}

export function comparePositions(a: Position, b: Position): number {
  return a.line !== b.line ? a.line - b.line : a.ch - b.ch;
}

function digits(n: number): number {
  return String(Math.max(1, Math.floor(n))).length;
}

export class EditorViewModel implements RenderSource {
  rows: number;
  cols: number;
  topLine = 0;
  pixelOffset = 0;
  leftColumn = 0;
  caret: Position = { line: 0, ch: 0 };
  selectionRange: SelectionRange | null = null;
  lineCount = 1;
  readonly tabWidth = 4;
  statusLeft = '';
  statusRight = '';
  caretVisible = true;
  provider: LineProvider;
  selectionBg: CellColor = DEFAULT_COLOR;
  currentLineBg: CellColor = DEFAULT_COLOR;
  statusBg: CellColor = DEFAULT_COLOR;
  statusFg: CellColor = DEFAULT_COLOR;

  // RenderSource members the editor does not use: it paints its own selection.
  readonly viewportOffset = 0;
  readonly selection = null;
  readonly searchMatches = null;
  readonly stickyBottomRows = 1;

  private rowPool: PoolCell[][] = [];
  private readonly grid: PoolCell[][] = [];

  constructor(rows: number, cols: number, theme: EditorTheme, provider: LineProvider) {
    this.rows = Math.max(1, Math.floor(rows));
    this.cols = Math.max(1, Math.floor(cols));
    this.provider = provider;
    this.setTheme(theme);
  }

  get gutterWidth(): number {
    return digits(this.lineCount) + 2;
  }

  get textColumns(): number {
    return Math.max(1, this.cols - this.gutterWidth);
  }

  get textRows(): number {
    return Math.max(1, this.rows - 1);
  }

  get viewportPixelOffset(): number {
    return this.pixelOffset;
  }

  get scrollbackLength(): number {
    return this.topLine;
  }

  setTheme(theme: EditorTheme): void {
    this.selectionBg = rgb(theme.selectionBg);
    this.currentLineBg = rgb(mixHex(theme.background, theme.selectionBg, 0.3));
    this.statusBg = rgb(theme.tabInactive);
    this.statusFg = rgb(theme.titleBarText);
  }

  resize(rows: number, cols: number): void {
    this.rows = Math.max(1, Math.floor(rows));
    this.cols = Math.max(1, Math.floor(cols));
    this.rowPool = [];
  }

  lineText(line: number): string {
    return this.provider(line)?.text ?? '';
  }

  clampPosition(position: Position): Position {
    const line = Math.max(0, Math.min(this.lineCount - 1, Math.floor(position.line) || 0));
    const length = codePointCount(this.lineText(line));
    return { line, ch: Math.max(0, Math.min(length, Math.floor(position.ch) || 0)) };
  }

  hasSelection(): boolean {
    return this.orderedSelection() !== null;
  }

  orderedSelection(): { start: Position; end: Position } | null {
    const range = this.selectionRange;
    if (!range) return null;
    const order = comparePositions(range.anchor, range.head);
    if (order === 0) return null;
    return order < 0
      ? { start: range.anchor, end: range.head }
      : { start: range.head, end: range.anchor };
  }

  /** The caret's screen column before clamping (left of the text area when scrolled past it). */
  caretColumnOnScreen(): number {
    const column = columnOfChar(this.lineText(this.caret.line), this.caret.ch, this.tabWidth);
    return this.gutterWidth + column - this.leftColumn;
  }

  get cursor(): Readonly<CursorPosition> {
    const column = columnOfChar(this.lineText(this.caret.line), this.caret.ch, this.tabWidth);
    return {
      row: this.caret.line - this.topLine,
      col: this.gutterWidth + Math.max(0, column - this.leftColumn),
      visible: this.caretVisible,
    };
  }

  get cursorHidden(): boolean {
    const row = this.caret.line - this.topLine;
    if (row < 0 || row >= this.textRows) return true;
    const col = this.caretColumnOnScreen();
    return col < this.gutterWidth || col >= this.cols;
  }

  getVisibleGrid(extraTop: number, extraBottom: number): readonly (readonly Cell[])[] {
    const total = extraTop + this.rows + extraBottom;
    const grid = this.grid;
    grid.length = total;
    const textRows = this.textRows;
    for (let h = 0; h < total; h++) {
      const t = h - extraTop;
      if (t === textRows) grid[h] = this.buildStatusRow(h);
      else if (t > textRows) grid[h] = this.blankRow(h);
      else grid[h] = this.buildRow(this.topLine + t, h);
    }
    return grid;
  }

  private pooledRow(index: number): PoolCell[] {
    let row = this.rowPool[index];
    if (!row || row.length !== this.cols) {
      row = Array.from({ length: this.cols }, () => ({
        char: ' ',
        fg: DEFAULT_COLOR,
        bg: DEFAULT_COLOR,
        attrs: DEFAULT_ATTRS,
        width: 1 as const,
      }));
      this.rowPool[index] = row;
    }
    return row;
  }

  private blankRow(index: number): PoolCell[] {
    const row = this.pooledRow(index);
    for (const cell of row) {
      cell.char = ' ';
      cell.fg = DEFAULT_COLOR;
      cell.bg = DEFAULT_COLOR;
      cell.attrs = DEFAULT_ATTRS;
      cell.width = 1;
    }
    return row;
  }

  buildRow(line: number, index: number): PoolCell[] {
    const row = this.blankRow(index);
    const cols = this.cols;
    const gutter = this.gutterWidth;
    const isCaretLine = line === this.caret.line;
    if (isCaretLine)
      for (let x = gutter; x < cols; x++) (row[x] as PoolCell).bg = this.currentLineBg;
    if (line < 0 || line >= this.lineCount) return row;

    const number = String(line + 1);
    const numberFg = isCaretLine ? DEFAULT_COLOR : GUTTER_NUMBER_FG;
    const numberStart = gutter - 1 - number.length;
    for (let k = 0; k < number.length; k++) {
      const x = numberStart + k;
      if (x < 0 || x >= cols) continue;
      const cell = row[x] as PoolCell;
      cell.char = number[k] as string;
      cell.fg = numberFg;
    }

    const record = this.provider(line);
    if (!record) return row;
    const selection = this.orderedSelection();
    const selStart = selection?.start;
    const selEnd = selection?.end;
    // Selected code points of this line are [selFrom, selTo).
    let selFrom = 0;
    let selTo = 0;
    if (selStart && selEnd && line >= selStart.line && line <= selEnd.line) {
      selFrom = line === selStart.line ? selStart.ch : 0;
      selTo = line === selEnd.line ? selEnd.ch : Number.MAX_SAFE_INTEGER;
    }
    const runs = record.runs;
    let runIndex = 0;
    const text = record.text;
    const left = this.leftColumn;
    let v = 0;
    let i = 0;
    let lastColumnEnd = gutter - left;
    for (let k = 0; k < text.length; k++) {
      let codePoint = text.charCodeAt(k);
      let char: string;
      if (codePoint >= 0xd800 && codePoint <= 0xdbff && k + 1 < text.length) {
        const low = text.charCodeAt(k + 1);
        if (low >= 0xdc00 && low <= 0xdfff) {
          codePoint = (codePoint - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000;
          char = text.slice(k, k + 2);
          k++;
        } else char = text[k] as string;
      } else char = text[k] as string;
      const w = charColumns(codePoint, v, this.tabWidth);
      const u = gutter + v - left;
      if (u >= cols) {
        lastColumnEnd = cols;
        break;
      }
      while (runIndex < runs.length) {
        const run = runs[runIndex] as readonly number[];
        if ((run[0] as number) + (run[1] as number) <= i) runIndex++;
        else break;
      }
      const run = runs[runIndex];
      const kind = run !== undefined && (run[0] as number) <= i ? (run[2] as number) : 0;
      const selected = i >= selFrom && i < selTo;
      if (codePoint === TAB) {
        for (let x = Math.max(u, gutter); x < u + w && x < cols; x++)
          if (selected) (row[x] as PoolCell).bg = this.selectionBg;
      } else if (u >= gutter) {
        const style = tokenStyle(kind);
        const cell = row[u] as PoolCell;
        const width = Math.max(1, cellWidth(char)) as 1 | 2;
        cell.char = char;
        cell.fg = style.fg;
        cell.attrs = style.attrs;
        cell.width = width;
        if (selected) cell.bg = this.selectionBg;
        if (width === 2 && u + 1 < cols) {
          const next = row[u + 1] as PoolCell;
          next.char = '';
          next.width = 0;
          next.fg = style.fg;
          next.attrs = style.attrs;
          next.bg = cell.bg;
        }
      }
      v += w;
      i++;
      lastColumnEnd = gutter + v - left;
    }
    // A selection that goes on past this line's end marks the cell after it.
    if (selStart && selEnd && line >= selStart.line && line < selEnd.line) {
      const x = lastColumnEnd;
      if (x >= gutter && x < cols) (row[x] as PoolCell).bg = this.selectionBg;
    }
    return row;
  }

  private buildStatusRow(index: number): PoolCell[] {
    const row = this.pooledRow(index);
    for (const cell of row) {
      cell.char = ' ';
      cell.fg = this.statusFg;
      cell.bg = this.statusBg;
      cell.attrs = DEFAULT_ATTRS;
      cell.width = 1;
    }
    const fitted = fitStatusTexts(this.statusLeft, this.statusRight, this.cols);
    this.writeStatus(row, fitted.left, 1);
    this.writeStatus(row, fitted.right, fitted.rightStart);
    return row;
  }

  private writeStatus(row: PoolCell[], text: string, from: number): void {
    let x = from;
    for (const char of text) {
      const width = Math.max(1, cellWidth(char)) as 1 | 2;
      if (x >= this.cols) return;
      if (x >= 0) {
        const cell = row[x] as PoolCell;
        cell.char = char;
        // A wide character keeps its right half when there is room for it.
        if (width === 2 && x + 1 < this.cols) {
          cell.width = 2;
          const next = row[x + 1] as PoolCell;
          next.char = '';
          next.width = 0;
        }
      }
      x += width;
    }
  }
}
