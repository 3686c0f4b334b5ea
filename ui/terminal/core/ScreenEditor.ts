// Editing a terminal screen: line feeds and reverse index, erasing, inserting and deleting
// characters and lines, scrolling regions into the scrollback and trimming it at its limit.

import { BufferLine, DEFAULT_CONTENT, SpareRows } from './BufferLine';
import type { Cell, CellRow, Selection } from './Cell';
import { ScreenState, shiftSelection } from './ScreenState';
import { trimForScrollback } from './screenResize';

/**
 * A scrollback whose limit holds at most this many cells (rows times columns; 3 MiB at 12
 * bytes a cell) keeps rows whole as they leave the screen, and a row it lets go of becomes
 * the new bottom row: scrolling copies nothing, as with no scrollback at all. Copying short
 * rows to their length saves memory that matters only in long histories; in a short one the
 * copies cost more than they save (with 1,000 rows of history plain text ran 1.5x as fast
 * without them, CJK text 1.13x).
 */
export const WHOLE_ROW_SCROLLBACK_CELLS = 1 << 18;

export abstract class ScreenEditor extends ScreenState {
  /** Rows the scrollback let go of, for rows entering it. */
  private readonly spareRows = new SpareRows();

  /** Where a scrollback starts keeping rows whole (see WHOLE_ROW_SCROLLBACK_CELLS); tests lower it. */
  wholeRowScrollbackCells = WHOLE_ROW_SCROLLBACK_CELLS;

  /** Whether rows enter the scrollback whole rather than as copies of their cells. */
  private keepsWholeRows(): boolean {
    return this.maxScrollbackRows * this.cols <= this.wholeRowScrollbackCells;
  }

  linefeed(): void {
    this.wrapPending = false;
    const row = this.cursor.row;
    // Only a line feed on the bottom margin scrolls; below the region the cursor just moves down.
    if (row === this.scrollBottom - 1) {
      this.scrollUpAtRegion(this.scrollTop, this.scrollBottom);
    } else if (row < this.rows - 1) this.cursor.row = row + 1;
    this.dirty = true;
  }

  reverseIndex(): void {
    this.wrapPending = false;
    if (this.cursor.row === this.scrollTop)
      this.scrollDownAtRegion(this.scrollTop, this.scrollBottom);
    else if (this.cursor.row > 0) this.cursor.row--;
    this.dirty = true;
  }

  // ---- cells for erasing ------------------------------------------------------------------

  /** The erase cell: default, with the current background when that is not default. */
  blankCell(): Cell {
    return new BufferLine(1, this.clusters, this.pen.bg).cellAt(0);
  }

  blankRow(): CellRow {
    return new BufferLine(this.cols, this.clusters, this.pen.bg).cells();
  }

  newRow(): CellRow {
    return new BufferLine(this.cols, this.clusters).cells();
  }

  private eraseCells(line: BufferLine, from: number, to: number): void {
    if (to > from) line.fill(from, to, DEFAULT_CONTENT, 0, this.pen.bg);
  }

  // ---- editing ----------------------------------------------------------------------------

  eraseInLine(mode: number): void {
    this.wrapPending = false;
    const line = this.row(this.cursor.row);
    const col = this.cursor.col;
    if (mode === 0) {
      const from = col > 0 && line.widthAt(col) === 0 ? col - 1 : col;
      this.eraseCells(line, from, this.cols);
    } else if (mode === 1) {
      const to = col + 1 < this.cols && line.widthAt(col + 1) === 0 ? col + 2 : col + 1;
      this.eraseCells(line, 0, to);
    } else if (mode === 2) {
      this.eraseCells(line, 0, this.cols);
      line.wrapped = false;
    }
    this.dirty = true;
  }

  eraseInDisplay(mode: number): void {
    this.wrapPending = false;
    const row = this.cursor.row;
    if (mode === 0) {
      this.eraseInLine(0);
      this.row(row).wrapped = false;
      this.blankRows(row + 1, this.rows);
    } else if (mode === 1) {
      this.blankRows(0, row);
      this.row(row).wrapped = false;
      this.eraseInLine(1);
    } else if (mode === 2 || mode === 3) {
      this.blankRows(0, this.rows);
    }
    this.dirty = true;
  }

  private blankRows(from: number, to: number): void {
    for (let r = from; r < to; r++) {
      const line = this.row(r);
      this.eraseCells(line, 0, this.cols);
      line.wrapped = false;
    }
  }

  eraseCharacters(n: number): void {
    this.wrapPending = false;
    const line = this.row(this.cursor.row);
    const from = this.cursor.col;
    const last = Math.min(from + Math.max(1, n) - 1, this.cols - 1);
    if (from > 0 && line.widthAt(from) === 0) this.eraseCells(line, from - 1, from);
    if (line.widthAt(last) === 2 && last + 1 < this.cols) this.eraseCells(line, last + 1, last + 2);
    this.eraseCells(line, from, last + 1);
    this.dirty = true;
  }

  /** CSI P: removes cells at the cursor; default cells come in at the right edge. */
  deleteCharacters(n: number): void {
    this.wrapPending = false;
    const line = this.row(this.cursor.row);
    const c = this.cursor.col;
    const k = Math.min(Math.max(1, n), this.cols - c);
    if (c > 0 && line.widthAt(c) === 0) line.setDefault(c - 1);
    if (c + k < this.cols && line.widthAt(c + k) === 0) line.setDefault(c + k);
    line.moveCells(c + k, c, this.cols - c - k);
    for (let col = this.cols - k; col < this.cols; col++) line.setDefault(col);
    // A wide character that stood cut in the last column now has room for its right half.
    const moved = this.cols - k - 1;
    if (moved >= c && line.widthAt(moved) === 2) line.setContinuationOf(moved + 1);
    this.dirty = true;
  }

  /** CSI @: inserts default cells at the cursor; cells pushed past the right edge are lost. */
  insertCharacters(n: number): void {
    this.wrapPending = false;
    const line = this.row(this.cursor.row);
    const c = this.cursor.col;
    const k = Math.min(Math.max(1, n), this.cols - c);
    // Inserting inside a wide character splits it: both halves go, or its right half would
    // move on alone.
    if (c > 0 && line.widthAt(c) === 0) {
      line.setDefault(c - 1);
      line.setDefault(c);
    }
    // A wide character whose right half would be pushed off the row is cleared whole.
    const edge = this.cols - k - 1;
    if (edge >= c && line.widthAt(edge) === 2) line.setDefault(edge);
    line.moveCells(c, c + k, this.cols - c - k);
    for (let col = c; col < c + k; col++) line.setDefault(col);
    this.dirty = true;
  }

  insertLines(n: number): void {
    this.shiftLines(n, true);
  }

  deleteLines(n: number): void {
    this.shiftLines(n, false);
  }

  private shiftLines(n: number, insert: boolean): void {
    this.wrapPending = false;
    this.cursor.col = 0;
    const r = this.cursor.row;
    // As on DEC terminals, IL and DL do nothing outside the scroll region.
    if (r < this.scrollTop || r >= this.scrollBottom) return;
    const k = Math.min(Math.max(1, n), this.scrollBottom - r);
    const grid = this.orderedGrid();
    const removed = insert ? grid.splice(this.scrollBottom - k, k) : grid.splice(r, k);
    for (const line of removed) line.reset(this.cols, this.pen.bg);
    grid.splice(insert ? r : this.scrollBottom - k, 0, ...removed);
    this.dirty = true;
  }

  scrollUpAtRegion(top: number, bottom: number): void {
    let line = this.row(top);
    if (top === 0 && !this.isAltScreen && this.maxScrollbackRows === 0) {
      // Nothing is kept: the row's own storage becomes the new bottom row, and what points
      // at buffer rows moves up with the rest.
      this.viewportOffset = 0;
      this.viewportPixelOffset = 0;
      this.shiftBufferRows(1);
    } else if (top === 0 && !this.isAltScreen) {
      // A row that the next one continues keeps its trailing blanks: they are part of the line.
      // When the cursor's own row leaves by a wrap, the new row continues it.
      if (!(this.wrapping && this.cursor.row === 0)) {
        trimForScrollback(line, this.rows > 1 ? this.row(1) : undefined);
      }
      if (!this.keepsWholeRows()) this.storeInScrollback(line);
      else {
        // A short scrollback keeps rows as they are, and a row it lets go of becomes the new
        // bottom row.
        const dropped = this.enterScrollback(line);
        if (dropped !== null && dropped.capacity >= this.cols) line = dropped;
        else {
          if (dropped !== null && dropped.capacity > 0) this.spareRows.give(dropped);
          line = this.spareRows.take(this.cols) ?? new BufferLine(this.cols, this.clusters);
        }
      }
    }
    line.reset(this.cols, this.pen.bg);
    if (top === 0 && bottom === this.rows) {
      // The whole screen: the new row takes the old top row's slot, which becomes the bottom.
      this.grid[this.gridStart] = line;
      this.gridStart = this.gridStart + 1 === this.rows ? 0 : this.gridStart + 1;
    } else {
      for (let r = top; r < bottom - 1; r++) this.setRow(r, this.row(r + 1));
      this.setRow(bottom - 1, line);
    }
    this.dirty = true;
  }

  /**
   * Moves the copy of a row leaving the top of the screen into the scrollback (see
   * ScrollbackStorage); the row itself, left with default cells, stays for the bottom. At the
   * limit the oldest row's record is reused for the new one.
   */
  private storeInScrollback(line: BufferLine): void {
    const storage = this.scrollbackStorage;
    let row: BufferLine;
    if (this.scrollback.length === this.maxScrollbackRows) {
      row = this.scrollback.oldest() as BufferLine;
      storage.release(row);
      if (row.table !== line.table) row = new BufferLine(0, line.table);
    } else row = new BufferLine(0, line.table);
    storage.store(line, row);
    this.enterScrollback(row);
  }

  /**
   * Appends `row` to the scrollback; returns the row let go of (released from the scrollback's
   * storage), if any. At the limit the new row takes the oldest one's place, what points at
   * buffer rows moves up, and a view scrolled back keeps showing the same rows (up to the
   * oldest).
   */
  private enterScrollback(row: BufferLine): BufferLine | null {
    const scrollback = this.scrollback;
    if (scrollback.length === this.maxScrollbackRows) {
      const dropped = scrollback.rotate(row) ?? null;
      if (dropped !== null && dropped !== row) this.scrollbackStorage.release(dropped);
      this.shiftBufferRows(1);
      if (this.viewportOffset > 0) {
        if (this.viewportOffset < scrollback.length) this.viewportOffset++;
        else this.viewportPixelOffset = 0;
      } else this.viewportPixelOffset = 0;
      return dropped;
    }
    scrollback.push(row);
    if (this.viewportOffset > 0) this.viewportOffset++;
    else this.viewportPixelOffset = 0;
    return this.trimScrollback();
  }

  scrollDownAtRegion(top: number, bottom: number): void {
    const line = this.row(bottom - 1);
    for (let r = bottom - 1; r > top; r--) this.setRow(r, this.row(r - 1));
    line.reset(this.cols, this.pen.bg);
    this.setRow(top, line);
    this.dirty = true;
  }

  scrollContentUp(n: number): void {
    // Past the region's height plus the scrollback limit, more scrolling changes nothing.
    const height = this.scrollBottom - this.scrollTop;
    const limit = height + (this.scrollTop === 0 && !this.isAltScreen ? this.maxScrollbackRows : 0);
    const count = Math.min(Math.max(1, n), limit);
    for (let i = 0; i < count; i++) this.scrollUpAtRegion(this.scrollTop, this.scrollBottom);
  }

  scrollContentDown(n: number): void {
    const count = Math.min(Math.max(1, n), this.scrollBottom - this.scrollTop);
    for (let i = 0; i < count; i++) this.scrollDownAtRegion(this.scrollTop, this.scrollBottom);
  }

  /** Removes the oldest rows past the limit; returns the last row removed, for reuse. */
  protected trimScrollback(): BufferLine | null {
    const excess = this.scrollback.length - this.maxScrollbackRows;
    if (excess <= 0) return null;
    let dropped: BufferLine | null = null;
    for (let i = 0; i < excess; i++) {
      dropped = this.scrollback.shift() ?? null;
      if (dropped !== null) this.scrollbackStorage.release(dropped);
    }
    this.shiftBufferRows(excess);
    if (this.viewportOffset > this.scrollback.length) {
      this.viewportOffset = this.scrollback.length;
      this.viewportPixelOffset = 0;
    }
    return dropped;
  }

  /** Buffer rows moved up by `count`: marks, selection and search matches follow. */
  private shiftBufferRows(count: number): void {
    if (this.promptMarkers.length > 0) {
      for (const marker of this.promptMarkers) marker.row -= count;
      this.promptMarkers = this.promptMarkers.filter((m) => m.row >= 0);
    }
    if (this.selection !== null) this.selection = shiftSelection(this.selection, count);
    if (this.searchMatches) {
      this.searchMatches = this.searchMatches
        .map((m) => shiftSelection(m, count))
        .filter((m): m is Selection => m !== null);
    }
  }

  clearScreen(): void {
    this.scrollback.clear();
    this.scrollbackStorage.forget();
    this.promptMarkers = [];
    this.viewportOffset = 0;
    this.viewportPixelOffset = 0;
    for (const line of this.grid) line.reset(this.cols);
    this.cursor.row = 0;
    this.cursor.col = 0;
    this.wrapPending = false;
    this.dirty = true;
  }
}
