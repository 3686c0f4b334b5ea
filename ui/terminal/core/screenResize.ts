// Resizing the rows of a screen: re-wrapping every logical line when the column count
// changes, and moving rows between the grid and the scrollback when only the row count
// changes. Pure functions over rows; the screen applies the result.

import {
  BufferLine,
  CONTINUATION_CONTENT,
  DEFAULT_CONTENT,
  URL_FLAG,
  WORDS_PER_CELL,
  widthOf,
} from './BufferLine';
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

/**
 * A logical line: old rows joined along their wrap flags. Part k is `take[k]` cells of
 * row `rows[k]`, then the right half of a wide character that row had cut at its edge when
 * `cutWide[k]` (it holds one cell more than it shows); `starts[k]` is its offset in the line.
 */
interface LogicalLine {
  rows: BufferLine[];
  take: number[];
  cutWide: boolean[];
  starts: number[];
  length: number;
}

/** Where a cell of a logical line is: its part, and its column there (-1: a cut right half). */
interface CellPlace {
  part: number;
  col: number;
}

/** The part holding offset `at` (parts are in offset order). */
function partAt(logical: LogicalLine, at: number): number {
  let low = 0;
  let high = logical.starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if ((logical.starts[mid] as number) <= at) low = mid;
    else high = mid - 1;
  }
  return low;
}

function placeOf(logical: LogicalLine, at: number, out: CellPlace): CellPlace {
  const part = partAt(logical, at);
  const col = at - (logical.starts[part] as number);
  out.part = part;
  out.col = col < (logical.take[part] as number) ? col : -1;
  return out;
}

const place: CellPlace = { part: 0, col: 0 };

/** Content word of a cell; the cut right half reads as a continuation cell. */
function contentAt(logical: LogicalLine, at: number): number {
  const { part, col } = placeOf(logical, at, place);
  return col < 0 ? CONTINUATION_CONTENT : (logical.rows[part] as BufferLine).content(col);
}

function isWideAt(logical: LogicalLine, at: number): boolean {
  return widthOf(contentAt(logical, at)) === 2;
}

function isRightHalfAt(logical: LogicalLine, at: number): boolean {
  return widthOf(contentAt(logical, at)) === 0;
}

/** Cells of the line up to its last one that is not a default blank (never below `keep`). */
function contentLength(logical: LogicalLine, keep = 0): number {
  for (let part = logical.rows.length - 1; part >= 0; part--) {
    const start = logical.starts[part] as number;
    if (logical.cutWide[part]) return Math.max(keep, start + (logical.take[part] as number) + 1);
    const row = logical.rows[part] as BufferLine;
    for (let col = (logical.take[part] as number) - 1; col >= 0; col--) {
      if (start + col < keep) return keep;
      if (!row.isDefaultBlank(col)) return start + col + 1;
    }
  }
  return keep;
}

/**
 * Copies cells [from, to) of a logical line to `row` from column 0: whole stretches of
 * words at once, with their links. A cut wide character's right half becomes a
 * continuation cell beside its left half.
 */
function copyCells(logical: LogicalLine, from: number, to: number, row: BufferLine): void {
  let part = partAt(logical, from);
  let at = from;
  while (at < to) {
    const source = logical.rows[part] as BufferLine;
    const start = logical.starts[part] as number;
    const take = logical.take[part] as number;
    const col = at - start;
    const dest = at - from;
    if (col < take) {
      const count = Math.min(take, to - start) - col;
      if (source.table === row.table) {
        row.data.set(
          source.data.subarray(col * WORDS_PER_CELL, (col + count) * WORDS_PER_CELL),
          dest * WORDS_PER_CELL,
        );
        const urls = source.urls;
        if (urls !== null)
          for (let c = col; c < col + count; c++)
            if (source.content(c) & URL_FLAG) (row.urls ??= [])[dest + c - col] = urls[c] ?? '';
      } else for (let c = 0; c < count; c++) row.copyCellFrom(source, col + c, dest + c);
      at += count;
    } else {
      // The right half of a wide character cut at the old edge, or an empty part.
      if (logical.cutWide[part]) {
        if (dest > 0) row.setContinuationOf(dest);
        at++;
      }
      part++;
      continue;
    }
    if (at - start >= take && !logical.cutWide[part]) part++;
  }
  if (to - from > row.used) row.used = to - from;
}

/** A new row planned by `reflowRows`: cells [start, stop) of logical line `line`. */
interface PlannedRow {
  line: number;
  start: number;
  stop: number;
  /** The row leaves its last cell as padding where a wide character goes on to the next. */
  pad: boolean;
}

/**
 * Re-wraps every row for a new column count. The cursor keeps its character; its screen row
 * is kept where possible. Rows that still do not fit below the cursor move to the scrollback
 * first, so that nothing below the cursor is cut off while rows above it can take the move.
 * Rows are planned first and only those a scrollback of `maxScrollback` rows keeps are
 * built, with their cells copied a stretch at a time; scrollback rows are built only as wide
 * as their content.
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
  const rowLine = new Int32Array(all.length);
  const rowOffset = new Int32Array(all.length);
  let cursorLine = 0;
  let cursorOffset = 0;
  for (let index = 0; index < all.length; index++) {
    const row = all[index] as BufferLine;
    let take = Math.min(row.length, oldCols);
    if (take > 0 && all[index + 1]?.wrapped === true && row.isWidePad(take - 1)) take--;
    // A wide character in the last column (written there with auto-wrap off, or cut by a
    // narrower screen) takes its right half along, so the line stays whole at any width.
    const cutWide = take > 0 && row.widthAt(take - 1) === 2;
    let line = lines[lines.length - 1];
    if (!row.wrapped || line === undefined) {
      line = { rows: [], take: [], cutWide: [], starts: [], length: 0 };
      lines.push(line);
    }
    rowLine[index] = lines.length - 1;
    rowOffset[index] = line.length;
    if (index === cursorIndex) {
      cursorLine = lines.length - 1;
      cursorOffset = line.length + Math.min(set.cursorCol, take);
    }
    line.rows.push(row);
    line.take.push(take);
    line.cutWide.push(cutWide);
    line.starts.push(line.length);
    line.length += take + (cutWide ? 1 : 0);
  }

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

  // b, c. Trim each line and plan its rows at the new width.
  const planned: PlannedRow[] = [];
  // Each logical line's first planned row (-1: none).
  const lineFirstRow = new Int32Array(lines.length).fill(-1);
  // Each logical line's cells that rows are made of (its trimmed length).
  const lineEnd = new Int32Array(lines.length);
  let newCursorIndex = -1;
  let newCursorCol = 0;
  for (let lineIndex = firstLine; lineIndex < lines.length; lineIndex++) {
    const logical = lines[lineIndex] as LogicalLine;
    const isCursorLine = lineIndex === cursorLine;
    const end = contentLength(logical, isCursorLine ? cursorOffset : 0);
    lineFirstRow[lineIndex] = planned.length;
    lineEnd[lineIndex] = end;
    if (end === 0) {
      if (isCursorLine) {
        newCursorIndex = planned.length;
        newCursorCol = Math.min(cursorOffset, newCols - 1);
      }
      planned.push({ line: lineIndex, start: 0, stop: 0, pad: false });
      continue;
    }
    let start = 0;
    let lastStart = 0;
    let placed = false;
    while (start < end) {
      // Only a row of one column can leave a wide character's right half for the next row,
      // which starts after it instead.
      if (start > 0 && isRightHalfAt(logical, start)) {
        if (isCursorLine && !placed && cursorOffset === start) {
          newCursorIndex = planned.length - 1;
          newCursorCol = 0;
          placed = true;
        }
        start++;
        continue;
      }
      let stop = Math.min(end, start + newCols);
      if (stop < end && stop - start > 1 && isWideAt(logical, stop - 1)) stop--;
      if (isCursorLine && !placed && cursorOffset >= start && cursorOffset < stop) {
        newCursorIndex = planned.length;
        newCursorCol = cursorOffset - start;
        placed = true;
      }
      planned.push({ line: lineIndex, start, stop, pad: stop - start < newCols && stop < end });
      lastStart = start;
      start = stop;
    }
    if (isCursorLine && !placed) {
      newCursorIndex = planned.length - 1;
      newCursorCol = cursorOffset === end ? Math.min(end - lastStart, newCols - 1) : 0;
    }
  }
  if (newCursorIndex < 0) {
    newCursorIndex = Math.max(0, planned.length - 1);
    newCursorCol = 0;
  }

  // Blank rows below the cursor are not content: when the new grid is shorter, they are let go
  // before any row above the cursor has to move to the scrollback. (Only an empty line makes
  // a blank row: every other line's last row holds its last non-blank cell.)
  let count = planned.length;
  while (count > newRows && count - 1 > newCursorIndex && planned[count - 1]!.stop === 0) count--;

  // d. Split into scrollback and grid; build only the rows the scrollback keeps.
  const keepRow = Math.max(0, Math.min(set.cursorRow, newRows - 1));
  let scrollbackCount = newCursorIndex - keepRow;
  scrollbackCount = Math.max(scrollbackCount, count - newRows);
  scrollbackCount = Math.max(0, Math.min(scrollbackCount, newCursorIndex, count));
  const dropped = Math.max(0, scrollbackCount - maxScrollback);
  const build = (index: number, width: number): BufferLine => {
    const plan = planned[index] as PlannedRow;
    const cells = plan.stop - plan.start;
    const logical = lines[plan.line] as LogicalLine;
    // A line of one row that fits as it is keeps its row (most lines of a history): no
    // copy, no new storage.
    const onlyRow =
      plan.start === 0 &&
      !plan.pad &&
      (index + 1 === planned.length || planned[index + 1]!.line !== plan.line);
    if (onlyRow && logical.rows.length === 1 && !logical.cutWide[0]) {
      const row = logical.rows[0] as BufferLine;
      if (width === 0 || row.capacity >= width) {
        row.wrapped = false;
        if (width > 0 && cells < width) row.fill(cells, width, DEFAULT_CONTENT, 0, 0);
        row.length = Math.max(width, cells);
        return width === 0 ? row.forScrollback() : row;
      }
    }
    // Otherwise the line's cells go to a scratch row first, and its new rows take over its
    // old rows' storage where that is large enough: a drag that re-wraps the history on
    // every step then allocates little.
    if (scratchOf !== plan.line) {
      const end = lineEnd[plan.line] as number;
      if (scratch === null || scratch.capacity < end)
        scratch = new BufferLine(Math.max(end, 2 * (scratch?.capacity ?? 0)), table);
      scratch.urls = null;
      copyCells(logical, 0, end, scratch);
      scratchOf = plan.line;
    }
    const need = Math.max(width, cells + (plan.pad ? 1 : 0));
    let row = logical.rows[index - (lineFirstRow[plan.line] as number)];
    if (row === undefined || row.capacity < need) row = new BufferLine(need, table);
    else row.reset(need);
    const from = scratch as BufferLine;
    if (cells > 0) {
      row.data.set(from.data.subarray(plan.start * WORDS_PER_CELL, plan.stop * WORDS_PER_CELL));
      const urls = from.urls;
      if (urls !== null)
        for (let c = plan.start; c < plan.stop; c++)
          if (from.content(c) & URL_FLAG) (row.urls ??= [])[c - plan.start] = urls[c] ?? '';
      if (cells > row.used) row.used = cells;
    }
    row.wrapped = plan.start > 0;
    if (plan.pad) row.setWidePad(cells);
    return row;
  };
  let scratch: BufferLine | null = null;
  let scratchOf = -1;
  const scrollback = new RingList<BufferLine>(scrollbackCount - dropped);
  for (let index = dropped; index < scrollbackCount; index++) scrollback.push(build(index, 0));
  const grid: BufferLine[] = [];
  for (let index = scrollbackCount; index < Math.min(count, scrollbackCount + newRows); index++)
    grid.push(build(index, newCols));
  while (grid.length < newRows) grid.push(defaultRow(newCols, table));
  // Old rows map to the new row that holds their first cell (the line's last row when that
  // cell was a trailing blank); rows past the kept ones are dropped.
  const rowMap = new Int32Array(all.length).fill(-1);
  // Old rows of one line come in offset order: the search goes on from the previous one.
  let at = -1;
  for (let oldIndex = 0; oldIndex < all.length; oldIndex++) {
    const line = rowLine[oldIndex] as number;
    const first = lineFirstRow[line] as number;
    if (first < 0) continue;
    if (at < first || planned[at]!.line !== line) at = first;
    const offset = rowOffset[oldIndex] as number;
    while (
      at + 1 < planned.length &&
      planned[at + 1]!.line === line &&
      planned[at + 1]!.start <= offset
    )
      at++;
    rowMap[oldIndex] = Math.min(at, count - 1) - dropped;
  }
  return {
    grid,
    scrollback,
    cursorRow: newCursorIndex - scrollbackCount,
    cursorCol: newCursorCol,
    rowMap,
  };
}

/** A row entering the scrollback loses its trailing default blanks, unless `next` continues it. */
export function trimForScrollback(line: BufferLine, next: BufferLine | undefined): void {
  if (next?.wrapped) return;
  line.length = line.trimmedLength();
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
      scrollback.push(line.forScrollback());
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
