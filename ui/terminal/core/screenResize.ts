// Resizing the rows of a screen: re-wrapping every logical line when the column count
// changes, and moving rows between the grid and the scrollback when only the row count
// changes. Pure functions over rows; the screen applies the result.

import { BufferLine, DEFAULT_CONTENT } from './BufferLine';
import type { ClusterTable } from './ClusterTable';
import { RingList } from './RingList';

/** The rows of one screen (main or parked main) and its cursor, in grid coordinates. */
export interface RowSet {
  grid: BufferLine[];
  scrollback: RingList<BufferLine>;
  cursorRow: number;
  cursorCol: number;
}

/** A re-wrapped row set, and where each old buffer row went (-1: dropped). */
export interface ReflowedRowSet extends RowSet {
  rowMap: Int32Array;
}

function defaultRow(cols: number, table: ClusterTable): BufferLine {
  return new BufferLine(cols, table);
}

/**
 * Pads or cuts one row to `cols` cells, in place. A wide character that a narrower row had
 * cut at its right edge gets its right half back when the row is wide enough again.
 */
function fitRow(line: BufferLine, cols: number): BufferLine {
  const length = line.length;
  let fitted = line;
  if (line.capacity < cols) {
    fitted = new BufferLine(cols, line.table);
    fitted.wrapped = line.wrapped;
    for (let c = 0; c < length; c++) fitted.copyCellFrom(line, c, c);
  } else {
    if (length < cols) line.fill(length, cols, DEFAULT_CONTENT, 0, 0);
    line.length = cols;
  }
  if (length > 0 && length < cols && fitted.widthAt(length - 1) === 2)
    fitted.setContinuationOf(length);
  return fitted;
}

/** Cuts or pads a grid to `rows` rows of `cols` cells without re-wrapping. */
export function fitGrid(grid: BufferLine[], rows: number, cols: number): BufferLine[] {
  const out = grid.slice(0, rows).map((line) => fitRow(line, cols));
  const table = (grid[0] as BufferLine).table;
  while (out.length < rows) out.push(defaultRow(cols, table));
  return out;
}

interface LogicalLine {
  /** Cells [from, to) of each row; `cutWide` when a wide character ends it without its right half. */
  source: { line: BufferLine; from: number; to: number; cutWide: boolean }[];
  length: number;
}

/** One cell of a logical line; `col` -1 stands for the right half a cut wide character lacks. */
interface LineCell {
  line: BufferLine;
  col: number;
}

function isBlankCell(cell: LineCell): boolean {
  return cell.col >= 0 && cell.line.isDefaultBlank(cell.col);
}

function isWideCell(cell: LineCell): boolean {
  return cell.col >= 0 && cell.line.widthAt(cell.col) === 2;
}

function isRightHalf(cell: LineCell): boolean {
  return cell.col < 0 || cell.line.widthAt(cell.col) === 0;
}

/**
 * Re-wraps every row for a new column count. The cursor keeps its character; its screen row
 * is kept where possible. Rows that still do not fit below the cursor move to the scrollback
 * first, so that nothing below the cursor is cut off while rows above it can take the move.
 * Lines so far above the cursor that they would only be trimmed off a scrollback of
 * `maxScrollback` rows are not re-wrapped at all: narrowing a long scrollback a lot would
 * otherwise build many times more rows than are kept.
 */
export function reflowRows(
  set: RowSet,
  oldCols: number,
  newRows: number,
  newCols: number,
  maxScrollback = Infinity,
): ReflowedRowSet {
  const table = (set.grid[0] as BufferLine).table;
  const all: BufferLine[] = [...set.scrollback.toArray(), ...set.grid];
  const cursorIndex = set.scrollback.length + set.cursorRow;

  // a. Logical lines and the cursor's place in them. The space left at the end of a row
  // where a wide character went on to the next row is not part of the line.
  const lines: LogicalLine[] = [];
  // Each old row: its logical line and the offset of its first cell in that line.
  const rowStarts: { line: number; offset: number }[] = [];
  let cursorLine = 0;
  let cursorOffset = 0;
  all.forEach((row, index) => {
    const current = lines[lines.length - 1];
    let take = Math.min(row.length, oldCols);
    if (take > 0 && all[index + 1]?.wrapped === true && row.isWidePad(take - 1)) take--;
    // A wide character in the last column (written there with auto-wrap off, or cut by a
    // narrower screen) takes its right half along, so the line stays whole at any width.
    const cutWide = take > 0 && row.widthAt(take - 1) === 2;
    let line: LogicalLine;
    if (!row.wrapped || current === undefined) {
      line = { source: [], length: 0 };
      lines.push(line);
    } else line = current;
    rowStarts.push({ line: lines.length - 1, offset: line.length });
    if (index === cursorIndex) {
      cursorLine = lines.length - 1;
      cursorOffset = line.length + Math.min(set.cursorCol, take);
    }
    line.source.push({ line: row, from: 0, to: take, cutWide });
    line.length += take + (cutWide ? 1 : 0);
  });

  // Lines above the cursor's that cannot reach the kept rows: each makes at least as many
  // rows as its text needs at the new width.
  let firstLine = 0;
  let rowsAbove = 0;
  for (let i = cursorLine - 1; i >= 0; i--) {
    if (rowsAbove >= newRows + maxScrollback) {
      firstLine = i + 1;
      break;
    }
    // At one column a wide character's right half takes no row of its own.
    rowsAbove += Math.max(1, Math.ceil(contentLength(lines[i]!) / Math.max(2, newCols)));
  }

  // b, c. Trim each line and cut it into rows of the new width.
  const out: BufferLine[] = [];
  // Each logical line's new rows: the out index and the offset of its first cell.
  const lineRows: { index: number; start: number }[][] = lines.map(() => []);
  let newCursorIndex = -1;
  let newCursorCol = 0;
  lines.forEach((logical, lineIndex) => {
    if (lineIndex < firstLine) return;
    const cells = flatten(logical);
    const isCursorLine = lineIndex === cursorLine;
    let end = cells.length;
    const keep = isCursorLine ? cursorOffset : 0;
    while (end > keep && isBlankCell(cells[end - 1]!)) end--;
    if (end === 0) {
      if (isCursorLine) {
        newCursorIndex = out.length;
        newCursorCol = Math.min(cursorOffset, newCols - 1);
      }
      lineRows[lineIndex]?.push({ index: out.length, start: 0 });
      out.push(defaultRow(newCols, table));
      return;
    }
    let start = 0;
    let placed = false;
    while (start < end) {
      // Only a row of one column can leave a wide character's right half for the next row,
      // which starts after it instead.
      if (start > 0 && isRightHalf(cells[start]!)) {
        if (isCursorLine && !placed && cursorOffset === start) {
          newCursorIndex = out.length - 1;
          newCursorCol = 0;
          placed = true;
        }
        start++;
        continue;
      }
      let stop = Math.min(end, start + newCols);
      if (stop < end && stop - start > 1 && isWideCell(cells[stop - 1]!)) stop--;
      const row = defaultRow(newCols, table);
      row.wrapped = start > 0;
      for (let i = start; i < stop; i++) {
        const cell = cells[i]!;
        if (cell.col >= 0) row.copyCellFrom(cell.line, cell.col, i - start);
        else if (i > start) row.setContinuationOf(i - start);
      }
      if (stop - start < newCols && stop < end) row.setWidePad(stop - start);
      lineRows[lineIndex]?.push({ index: out.length, start });
      if (isCursorLine && !placed && cursorOffset >= start && cursorOffset < stop) {
        newCursorIndex = out.length;
        newCursorCol = cursorOffset - start;
        placed = true;
      }
      out.push(row);
      start = stop;
    }
    if (isCursorLine && !placed) {
      newCursorIndex = out.length - 1;
      const lastStart = lastRowStart(cells, end, newCols);
      newCursorCol = cursorOffset === end ? Math.min(end - lastStart, newCols - 1) : 0;
    }
  });
  if (newCursorIndex < 0) {
    newCursorIndex = Math.max(0, out.length - 1);
    newCursorCol = 0;
  }

  // Blank rows below the cursor are not content: when the new grid is shorter, they are let go
  // before any row above the cursor has to move to the scrollback.
  while (
    out.length > newRows &&
    out.length - 1 > newCursorIndex &&
    isBlankRow(out[out.length - 1]!, newCols)
  ) {
    out.pop();
  }

  // d. Split into scrollback and grid.
  const keepRow = Math.max(0, Math.min(set.cursorRow, newRows - 1));
  let scrollbackCount = newCursorIndex - keepRow;
  scrollbackCount = Math.max(scrollbackCount, out.length - newRows);
  scrollbackCount = Math.max(0, Math.min(scrollbackCount, newCursorIndex, out.length));
  const grid = out.slice(scrollbackCount, scrollbackCount + newRows);
  while (grid.length < newRows) grid.push(defaultRow(newCols, table));
  const scrollback = out.slice(0, scrollbackCount);
  scrollback.forEach((line, i) => trimForScrollback(line, scrollback[i + 1] ?? grid[0]));
  // Old rows map to the new row that holds their first cell (the line's last row when that
  // cell was a trailing blank); rows past the kept ones are dropped.
  const rowMap = new Int32Array(all.length).fill(-1);
  rowStarts.forEach(({ line, offset }, oldIndex) => {
    const rows = lineRows[line] ?? [];
    let at = -1;
    for (const row of rows) if (row.start <= offset) at = row.index;
    if (at < 0 && rows.length > 0) at = rows[0]?.index ?? -1;
    rowMap[oldIndex] = at < out.length ? at : out.length - 1;
  });
  return {
    grid,
    scrollback: RingList.from(scrollback),
    cursorRow: newCursorIndex - scrollbackCount,
    cursorCol: newCursorCol,
    rowMap,
  };
}

function isBlankRow(row: BufferLine, cols: number): boolean {
  if (row.wrapped) return false;
  for (let col = 0; col < cols; col++) if (!row.isDefaultBlank(col)) return false;
  return true;
}

/** A row entering the scrollback loses its trailing default blanks, unless `next` continues it. */
export function trimForScrollback(line: BufferLine, next: BufferLine | undefined): void {
  if (next?.wrapped) return;
  line.length = line.trimmedLength();
}

function lastRowStart(cells: readonly LineCell[], end: number, cols: number): number {
  let start = 0;
  while (true) {
    if (start > 0 && start < end && isRightHalf(cells[start]!)) start++;
    let stop = Math.min(end, start + cols);
    if (stop < end && stop - start > 1 && isWideCell(cells[stop - 1]!)) stop--;
    if (stop >= end) return start;
    start = stop;
  }
}

/** Cells of the line up to its last one that is not a default blank. */
function contentLength(logical: LogicalLine): number {
  let length = logical.length;
  for (let p = logical.source.length - 1; p >= 0; p--) {
    const part = logical.source[p]!;
    for (let col = part.to - 1; col >= part.from; col--, length--)
      if (!part.line.isDefaultBlank(col)) return length;
  }
  return 0;
}

function flatten(logical: LogicalLine): LineCell[] {
  const cells: LineCell[] = [];
  for (const part of logical.source) {
    for (let col = part.from; col < part.to; col++) cells.push({ line: part.line, col });
    if (part.cutWide) cells.push({ line: part.line, col: -1 });
  }
  return cells;
}

/** Changes only the row count: rows below the cursor go first, then rows from the top. */
export function resizeRowCount(set: RowSet, newRows: number, cols: number): RowSet {
  const grid = set.grid.slice();
  const table = (grid[0] as BufferLine).table;
  let cursorRow = set.cursorRow;
  const scrollback = set.scrollback;
  if (newRows < grid.length) {
    const belowCursor = Math.min(grid.length - 1 - cursorRow, grid.length - newRows);
    grid.length -= belowCursor;
    const fromTop = grid.length - newRows;
    const moved = grid.splice(0, fromTop);
    moved.forEach((line, i) => {
      trimForScrollback(line, moved[i + 1] ?? grid[0]);
      scrollback.push(line);
    });
    cursorRow -= fromTop;
  } else {
    const missing = newRows - grid.length;
    const back = Math.min(missing, scrollback.length);
    for (let i = 0; i < back; i++) {
      grid.unshift(fitRow(scrollback.pop() as BufferLine, cols));
      cursorRow++;
    }
    while (grid.length < newRows) grid.push(defaultRow(cols, table));
  }
  return { grid, scrollback, cursorRow, cursorCol: set.cursorCol };
}
