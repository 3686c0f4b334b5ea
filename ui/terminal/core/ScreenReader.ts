// The reading side of a terminal screen: buffer-row addressing, the viewport, the visible
// rows as Cell records, row and selection text, and the pane's region caches. A renderer
// needs `getVisibleGrid`, `viewportOffset`, `viewportPixelOffset`, `cursor`, `selection`,
// `searchMatches` and `dirty`; TerminalScreen adds the writing side.

import type { BufferLine } from './BufferLine';
import { BLANK_CELL, type Cell, type CellRow, type CursorPosition, type Selection } from './Cell';
import type {
  CommandDetector,
  CommandRegion,
  MarkdownClassifier,
  MarkdownRow,
  RegionCaches,
} from './RegionCaches';
import type { RingList } from './RingList';
import { serializeRows } from './serializeScreen';

export abstract class ScreenReader {
  abstract rows: number;
  abstract cols: number;
  abstract readonly cursor: CursorPosition;
  abstract readonly regions: RegionCaches;

  /** Scrollback rows the view is scrolled back (0 shows the live screen). */
  viewportOffset = 0;
  /** Smooth-scroll fraction beyond `viewportOffset`, in CSS pixels (0 up to one row height). */
  viewportPixelOffset = 0;
  selection: Selection | null = null;
  searchMatches: Selection[] | null = null;
  /** Raised by every change; lowered by whoever draws. */
  dirty = true;

  protected constructor(
    protected grid: BufferLine[],
    protected scrollback: RingList<BufferLine>,
  ) {}

  /**
   * The grid is a ring: screen row r is `grid[(gridStart + r) mod rows]`, so scrolling the
   * whole screen moves no row references.
   */
  protected gridStart = 0;

  /** Grid row r (0 is the top row). */
  protected row(r: number): BufferLine {
    let i = this.gridStart + r;
    if (i >= this.grid.length) i -= this.grid.length;
    return this.grid[i] as BufferLine;
  }

  protected setRow(r: number, line: BufferLine): void {
    let i = this.gridStart + r;
    if (i >= this.grid.length) i -= this.grid.length;
    this.grid[i] = line;
  }

  /** The grid rows in order, top first, for operations on the grid as a whole. */
  protected orderedGrid(): BufferLine[] {
    if (this.gridStart !== 0) {
      this.grid = [...this.grid.slice(this.gridStart), ...this.grid.slice(0, this.gridStart)];
      this.gridStart = 0;
    }
    return this.grid;
  }

  get scrollbackLength(): number {
    return this.scrollback.length;
  }

  /** Packed row at a buffer row (scrollback rows, then grid rows), for core modules. */
  getLine(bufferRow: number): BufferLine | undefined {
    const n = this.scrollback.length;
    if (bufferRow < 0 || !Number.isInteger(bufferRow)) return undefined;
    if (bufferRow < n) return this.scrollback.get(bufferRow);
    return bufferRow - n < this.grid.length ? this.row(bufferRow - n) : undefined;
  }

  /** The row at a buffer row as Cell records, or undefined outside the buffer. */
  getBufferRow(bufferRow: number): CellRow | undefined {
    return this.getLine(bufferRow)?.cells();
  }

  isBufferRowWrapped(bufferRow: number): boolean {
    return this.getLine(bufferRow)?.wrapped ?? false;
  }

  /** Text of a buffer row (continuation cells skipped, not trimmed); '' outside the buffer. */
  getBufferRowText(bufferRow: number): string {
    return this.getLine(bufferRow)?.text() ?? '';
  }

  get bufferLength(): number {
    return this.scrollback.length + this.grid.length;
  }

  // ---- viewport ---------------------------------------------------------------------------

  scrollViewport(delta: number): void {
    const next = Math.max(
      0,
      Math.min(this.scrollback.length, this.viewportOffset + Math.trunc(delta || 0)),
    );
    if (next !== this.viewportOffset || this.viewportPixelOffset !== 0) this.dirty = true;
    this.viewportOffset = next;
    this.viewportPixelOffset = 0;
  }

  /** Smooth scrolling; positive `delta` scrolls back into history. Returns whether anything moved. */
  scrollViewportPixels(delta: number, rowHeight: number): boolean {
    if (delta === 0 || !Number.isFinite(delta)) return false;
    const h = Math.max(1, rowHeight);
    const max = this.scrollback.length * h;
    const position = this.viewportOffset * h + this.viewportPixelOffset;
    const target = Math.max(0, Math.min(max, position + delta));
    if (Math.abs(target - position) < 0.01) return false;
    let offset = Math.floor(target / h);
    let fraction = target - offset * h;
    if (offset >= this.scrollback.length) {
      offset = this.scrollback.length;
      fraction = 0;
    }
    if (offset === 0 && fraction < 0.01) fraction = 0;
    this.viewportOffset = offset;
    this.viewportPixelOffset = fraction;
    this.dirty = true;
    return true;
  }

  resetViewport(): void {
    if (this.viewportOffset === 0 && this.viewportPixelOffset === 0) return;
    this.viewportOffset = 0;
    this.viewportPixelOffset = 0;
    this.dirty = true;
  }

  screenToBuffer(screenRow: number): number {
    return this.scrollback.length - this.viewportOffset + screenRow;
  }

  bufferToScreen(bufferRow: number): number | null {
    const row = bufferRow - (this.scrollback.length - this.viewportOffset);
    return row >= 0 && row < this.rows ? row : null;
  }

  // ---- visible rows -----------------------------------------------------------------------

  /**
   * The rows in view (plus `extraTop` rows above and `extraBottom` below), each a fresh list of
   * exactly `cols` cells. Missing rows are blank; a wide character cut by the right edge reads
   * as default cells.
   */
  getVisibleGrid(extraTop = 0, extraBottom = 0): Cell[][] {
    const first = this.screenToBuffer(0) - extraTop;
    const count = this.rows + extraTop + extraBottom;
    const out: Cell[][] = new Array<Cell[]>(count);
    for (let i = 0; i < count; i++) out[i] = this.visibleCells(this.getLine(first + i));
    return out;
  }

  private visibleCells(line: BufferLine | undefined): Cell[] {
    const cols = this.cols;
    const cells: Cell[] = new Array<Cell>(cols);
    const n = line ? Math.min(line.length, cols) : 0;
    for (let col = 0; col < n; col++) cells[col] = (line as BufferLine).cellAt(col);
    for (let col = n; col < cols; col++) cells[col] = BLANK_CELL;
    if (line && n > 0) {
      const last = n - 1;
      const width = line.widthAt(last);
      // A left half whose right half is cut off, or a right half without its left half.
      if (last === cols - 1 && width === 2) cells[last] = BLANK_CELL;
      if (width === 0 && (last === 0 || line.widthAt(last - 1) !== 2)) cells[last] = BLANK_CELL;
    }
    return cells;
  }

  getVisibleRowText(screenRow: number): string {
    return this.getBufferRowText(this.screenToBuffer(screenRow)).trimEnd();
  }

  visibleRowText(cells: readonly Cell[], trim = true): string {
    let text = '';
    for (const cell of cells) if (cell.width !== 0) text += cell.char;
    return trim ? text.trimEnd() : text;
  }

  getUrlAt(screenRow: number, col: number): string {
    const line = this.getLine(this.screenToBuffer(screenRow));
    if (!line || col < 0 || col >= Math.min(line.length, this.cols)) return '';
    return line.urlAt(col);
  }

  // ---- text -------------------------------------------------------------------------------

  /** Every buffer row; rows joined by an automatic wrap read as one line. */
  getScrollbackText(): string {
    let out = '';
    const total = this.bufferLength;
    for (let row = 0; row < total; row++) {
      const text = this.getBufferRowText(row);
      out += this.isBufferRowWrapped(row + 1) ? text : text.trimEnd() + '\n';
    }
    return out.replace(/\n+$/, '');
  }

  getSelectedText(): string {
    const s = this.selection;
    if (s === null) return '';
    const before = s.startRow < s.endRow || (s.startRow === s.endRow && s.startCol <= s.endCol);
    const [startRow, startCol, endRow, endCol] = before
      ? [s.startRow, s.startCol, s.endRow, s.endCol]
      : [s.endRow, s.endCol, s.startRow, s.startCol];
    let out = '';
    for (let row = startRow; row <= endRow; row++) {
      const from = row === startRow ? startCol : 0;
      const to = row === endRow ? endCol : this.cols - 1;
      const text = this.getLine(row)?.text(Math.max(0, from), to + 1) ?? '';
      if (row === endRow) out += text.trimEnd();
      else out += this.isBufferRowWrapped(row + 1) ? text : text.trimEnd() + '\n';
    }
    return out;
  }

  /** UTF-8 bytes that redraw the grid (not scrollback, links or modes) on a fresh terminal. */
  serializeScreen(): Uint8Array {
    const lines: BufferLine[] = [];
    for (let r = 0; r < this.rows; r++) lines.push(this.row(r));
    return serializeRows(lines, this.cols, this.cursor);
  }

  // ---- region caches ----------------------------------------------------------------------

  scanCommandsInViewport(detect: CommandDetector): boolean {
    const rows = [];
    for (let r = 0; r < this.rows; r++) {
      const b = this.screenToBuffer(r);
      const text = this.getBufferRowText(b);
      rows.push({
        text: this.isBufferRowWrapped(b + 1) ? text : text.trimEnd(),
        wrapped: this.isBufferRowWrapped(b),
      });
    }
    return this.regions.scanCommands(rows, detect);
  }

  getCommandAt(screenRow: number, col: number): CommandRegion | null {
    return this.regions.getCommandAt(screenRow, col);
  }

  getCommandRegionsForRow(screenRow: number): CommandRegion[] {
    return this.regions.getCommandRegionsForRow(screenRow);
  }

  clearCommandRegions(): void {
    this.regions.clearCommandRegions();
  }

  scanMarkdownInViewport(classify: MarkdownClassifier, extraTop = 0, extraBottom = 0): boolean {
    const texts = this.getVisibleGrid(extraTop, extraBottom).map((cells) =>
      this.visibleRowText(cells),
    );
    return this.regions.scanMarkdown(texts, extraTop, classify);
  }

  getMarkdownForRow(screenRow: number): MarkdownRow | null {
    return this.regions.getMarkdownForRow(screenRow);
  }

  clearMarkdownRegions(): void {
    this.regions.clearMarkdownRegions();
  }
}
