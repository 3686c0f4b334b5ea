// Resizing the rows of a screen: re-wrapping every logical line when the column count
// changes, and moving rows between the grid and the scrollback when only the row count
// changes. Pure functions over rows; the screen applies the result.

import {
  BufferLine,
  COMPACT_STEP,
  CONTINUATION_CONTENT,
  DEFAULT_CONTENT,
  SpareRows,
  URL_FLAG,
  WORDS_PER_CELL,
  roundedCapacity,
  scrollbackCapacityLimit,
  widthOf,
} from './BufferLine';
import type { ClusterTable } from './ClusterTable';
import type { RingList } from './RingList';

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
 * The old rows joined into logical lines along their wrap flags, in flat arrays: a full
 * history is ten thousand lines, and an object and four arrays for each made a resize mostly
 * allocation. Line `l` is old rows [first[l], first[l + 1]); old row `r` gives it `take[r]`
 * cells from offset `offset[r]`, then the right half of a wide character the row had cut at
 * its edge when `cutWide[r]` (the part holds one cell more than the row shows).
 */
interface LogicalLines {
  rows: BufferLine[];
  take: Int32Array;
  cutWide: Uint8Array;
  offset: Int32Array;
  /** Each old row's line. */
  lineOf: Int32Array;
  /** Each line's first old row; one more entry holds the row count. */
  first: Int32Array;
  /** Per line: 1 when no old row has links (kept per row) or another screen's clusters. */
  shareable: Uint8Array;
  /** Where the storage of the rows of lines of several rows lies. */
  runs: StorageRuns;
  count: number;
  /** The row `rowAt` found last. */
  hint: number;
}

/**
 * The old row holding offset `at` of line `line` (a line's rows are in offset order; of rows
 * that start at the same offset, the last). Offsets are mostly asked for in order, so the
 * row found last and the one after it are tried before a search.
 */
function rowAt(lines: LogicalLines, line: number, at: number): number {
  const offset = lines.offset;
  const stop = lines.first[line + 1] as number;
  const hint = lines.hint;
  if (hint >= (lines.first[line] as number) && hint < stop && (offset[hint] as number) <= at) {
    if (hint + 1 === stop || (offset[hint + 1] as number) > at) return hint;
    if (hint + 2 === stop || (offset[hint + 2] as number) > at) return (lines.hint = hint + 1);
  }
  let low = lines.first[line] as number;
  let high = stop - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if ((offset[mid] as number) <= at) low = mid;
    else high = mid - 1;
  }
  return (lines.hint = low);
}

/** Content word of a cell; the cut right half reads as a continuation cell. */
function contentAt(lines: LogicalLines, line: number, at: number): number {
  const row = rowAt(lines, line, at);
  const col = at - (lines.offset[row] as number);
  return col < (lines.take[row] as number)
    ? (lines.rows[row] as BufferLine).content(col)
    : CONTINUATION_CONTENT;
}

function isWideAt(lines: LogicalLines, line: number, at: number): boolean {
  return widthOf(contentAt(lines, line, at)) === 2;
}

function isRightHalfAt(lines: LogicalLines, line: number, at: number): boolean {
  return widthOf(contentAt(lines, line, at)) === 0;
}

/** Cells of the line up to its last one that is not a default blank (never below `keep`). */
function contentLength(lines: LogicalLines, line: number, keep = 0): number {
  const firstRow = lines.first[line] as number;
  for (let r = (lines.first[line + 1] as number) - 1; r >= firstRow; r--) {
    const start = lines.offset[r] as number;
    const take = lines.take[r] as number;
    if (lines.cutWide[r]) return Math.max(keep, start + take + 1);
    const row = lines.rows[r] as BufferLine;
    // Cells past `used` are default cells: the search starts below them.
    for (let col = Math.min(take, row.used) - 1; col >= 0; col--) {
      if (start + col < keep) return keep;
      if (!row.isDefaultBlank(col)) return start + col + 1;
    }
    if (start < keep) return keep;
  }
  return keep;
}

/**
 * Ends an old row kept as a new one in place: the cells past its content blank up to the
 * width (a screen row), its length set; a scrollback row (width 0) in a scrollback row's form.
 */
function finishInPlace(row: BufferLine, cells: number, width: number, need: number): BufferLine {
  if (width > 0 && cells < width) row.fill(cells, width, DEFAULT_CONTENT, 0, 0);
  row.length = need;
  return width === 0 ? row.forScrollback() : row;
}

/**
 * Copies cells [from, to) of a logical line to `row` from column `into`: whole stretches of
 * words at once, with their links. A cut wide character's right half becomes a
 * continuation cell beside its left half.
 */
function copyCells(
  lines: LogicalLines,
  line: number,
  from: number,
  to: number,
  row: BufferLine,
  into = 0,
): void {
  let r = rowAt(lines, line, from);
  let at = from;
  while (at < to) {
    const source = lines.rows[r] as BufferLine;
    const start = lines.offset[r] as number;
    const take = lines.take[r] as number;
    const col = at - start;
    const dest = at - from + into;
    if (col < take) {
      const count = Math.min(take, to - start) - col;
      if (source.table === row.table) {
        // A loop rather than a native copy from a view: in the page's script engine a view
        // per row made re-wrapping a history three times slower, and here it is as fast.
        const from = source.data;
        const to = row.data;
        const first = source.base + col * WORDS_PER_CELL;
        const shift = row.base + dest * WORDS_PER_CELL - first;
        for (let w = first, end = first + count * WORDS_PER_CELL; w < end; w++)
          to[w + shift] = from[w] as number;
        const urls = source.urls;
        if (urls !== null)
          for (let c = col; c < col + count; c++)
            if (source.content(c) & URL_FLAG) (row.urls ??= [])[dest + c - col] = urls[c] ?? '';
      } else for (let c = 0; c < count; c++) row.copyCellFrom(source, col + c, dest + c);
      at += count;
    } else {
      // The right half of a wide character cut at the old edge, or an empty part.
      if (lines.cutWide[r]) {
        if (dest > 0) row.setContinuationOf(dest);
        at++;
      }
      r++;
      continue;
    }
    if (at - start >= take && !lines.cutWide[r]) r++;
  }
  if (into + to - from > row.used) row.used = into + to - from;
}

/**
 * New rows planned by `reflowRows`: row `i` is cells [start[i], stop[i]) of logical line
 * `line[i]`; `pad[i]` when it leaves its last cell as padding where a wide character goes on
 * to the next row.
 */
class PlannedRows {
  line: Int32Array;
  start: Int32Array;
  stop: Int32Array;
  pad: Uint8Array;
  length = 0;

  constructor(capacity: number) {
    this.line = new Int32Array(capacity);
    this.start = new Int32Array(capacity);
    this.stop = new Int32Array(capacity);
    this.pad = new Uint8Array(capacity);
  }

  clear(): void {
    this.length = 0;
  }

  push(line: number, start: number, stop: number, pad: boolean): void {
    if (this.length === this.line.length) this.grow();
    const i = this.length++;
    this.line[i] = line;
    this.start[i] = start;
    this.stop[i] = stop;
    this.pad[i] = pad ? 1 : 0;
  }

  private grow(): void {
    const capacity = 2 * this.line.length + 16;
    const grown = (old: Int32Array) => {
      const next = new Int32Array(capacity);
      next.set(old);
      return next;
    };
    this.line = grown(this.line);
    this.start = grown(this.start);
    this.stop = grown(this.stop);
    const pad = new Uint8Array(capacity);
    pad.set(this.pad);
    this.pad = pad;
  }
}

/**
 * Lines with at least this many rows in the scrollback are re-wrapped into rows over their
 * old rows' storage wherever a new row's cells lie back to back there (within one old row,
 * or across old rows that were allocated one after another): re-wrapping such a line moves
 * no cells (a history that is one long line is a million cells, and copying them took
 * longer than any other part of a resize), each new row only takes the array and the place
 * of its first cell. Shorter lines are copied (the bound dates from when each such row cost
 * a view of its own; copying a few rows is cheap either way).
 */
const SHARED_LINE_MIN_ROWS = 256;

/**
 * Storage runs of fewer old rows than this are copied whole with the rows that straddle
 * their edges. A row that straddles two runs is copied into storage of its own, which makes
 * a run of one row between them: left at that, every resize of a drag split the storage
 * further (three sweeps over 40 widths took a history that was one line from 55 runs to
 * 6,000, each resize copying a row at each). Copying the short runs with it, into one new stretch, keeps
 * the runs to about two per edge of the long ones (the same drag ends with about 140), at the
 * cost of copying up to this many rows at an edge; with 16 it ended with about 470.
 */
const SHORT_RUN_ROWS = 64;
/**
 * Words of the storage that rows copied while re-wrapping a long line are cut from, back to
 * back (so that the rows of one copied stretch make one run); as large as the blocks that
 * rows are allocated from.
 */
const STRETCH_WORDS = 64 * 1024;

/**
 * Storage runs of the old rows: each row's run (-1: none, for a row of a line of one row or
 * whose storage is shorter than its cells), and each run's array and the index where its
 * line's cell 0 would lie in it (below 0 when the line starts in other storage). A run is
 * rows of one line whose cells lie back to back in one array, each row's right after the
 * row before it; a new row of the line whose cells are all in one run can take its storage
 * there.
 */
interface StorageRuns {
  ofRow: Int32Array;
  base: Int32Array;
  /** Each run's old rows. */
  rows: Int32Array;
  /** Emptied after each resize, so that they keep no storage alive. */
  arrays: (Uint32Array | undefined)[];
  count: number;
}

function addRun(runs: StorageRuns, array: Uint32Array, base: number): number {
  const run = runs.count++;
  if (run < runs.arrays.length) runs.arrays[run] = array;
  else runs.arrays.push(array);
  if (run >= runs.base.length) {
    const grown = new Int32Array(2 * run + 16);
    grown.set(runs.base);
    runs.base = grown;
    const rows = new Int32Array(2 * run + 16);
    rows.set(runs.rows);
    runs.rows = rows;
  }
  runs.base[run] = base;
  runs.rows[run] = 0;
  return run;
}

/** At least `length` entries: `array` itself when it has them, else a larger one. */
function atLeast<T extends Int32Array | Uint8Array>(
  array: T,
  length: number,
  make: (n: number) => T,
): T {
  return array.length >= length ? array : make(Math.max(length, 2 * array.length));
}

// Bookkeeping kept from one resize to the next: a divider drag resizes on every step, and
// fresh arrays as long as the history each time are garbage for the collector to chase.
// They hold a few words per row of the longest history resized.
const ints = (n: number) => new Int32Array(n);
let keptTake = ints(0);
let keptOffset = ints(0);
let keptLineOf = ints(0);
let keptFirst = ints(0);
let keptLineEnd = ints(0);
let keptLineFirstRow = ints(0);
let keptCutWide = new Uint8Array(0);
let keptShareable = new Uint8Array(0);
const keptRuns: StorageRuns = {
  ofRow: ints(0),
  base: ints(0),
  rows: ints(0),
  arrays: [],
  count: 0,
};
const keptPlan = new PlannedRows(0);
const keptRows: (BufferLine | undefined)[] = [];

/** The scrollback's rows and then the grid's, in the kept list. */
function gatherRows(set: RowSet): BufferLine[] {
  const rows = keptRows;
  const scrollback = set.scrollback;
  const count = scrollback.length;
  const total = count + set.grid.length;
  for (let i = 0; i < total; i++) {
    const row = i < count ? scrollback.get(i) : set.grid[i - count];
    if (i < rows.length) rows[i] = row;
    else rows.push(row);
  }
  rows.length = total;
  return rows as BufferLine[];
}

/**
 * Joins the old rows into logical lines (`lines` comes with its arrays long enough) and
 * returns the cursor's place in them. The space left at the end of a row where a wide
 * character went on to the next row is not part of the line.
 */
function joinLines(
  lines: LogicalLines,
  oldCols: number,
  cursorIndex: number,
  cursorCol: number,
  table: ClusterTable,
): { line: number; offset: number } {
  const all = lines.rows;
  const runs = lines.runs;
  runs.count = 0;
  let cursorLine = 0;
  let cursorOffset = 0;
  let lineLength = 0;
  let run = -1;
  let runArray: Uint32Array | null = null;
  let runBase = 0;
  for (let index = 0; index < all.length; index++) {
    const row = all[index] as BufferLine;
    const continued = all[index + 1]?.wrapped === true;
    let take = Math.min(row.length, oldCols);
    if (take > 0 && continued && row.isWidePad(take - 1)) take--;
    // A wide character in the last column (written there with auto-wrap off, or cut by a
    // narrower screen) takes its right half along, so the line stays whole at any width.
    const cutWide = take > 0 && row.widthAt(take - 1) === 2;
    if (!row.wrapped || lines.count === 0) {
      lines.shareable[lines.count] = 1;
      lines.first[lines.count++] = index;
      lineLength = 0;
      run = -1;
    }
    if (row.wrapped || continued) {
      // Found here, while the row is at hand, rather than in a pass of its own.
      if (row.urls !== null || row.table !== table) lines.shareable[lines.count - 1] = 0;
      const data = row.data;
      const base = row.base - lineLength * WORDS_PER_CELL;
      if (run < 0 || data !== runArray || base !== runBase) run = addRun(runs, data, base);
      runArray = data;
      runBase = base;
      if (row.capacity < take) run = -1;
      runs.ofRow[index] = run;
      if (run >= 0) runs.rows[run] = (runs.rows[run] as number) + 1;
      // The right half of a wide character cut at the old edge is in no storage: it ends a run.
      if (cutWide) run = -1;
    } else runs.ofRow[index] = -1;
    lines.lineOf[index] = lines.count - 1;
    lines.offset[index] = lineLength;
    lines.take[index] = take;
    lines.cutWide[index] = cutWide ? 1 : 0;
    if (index === cursorIndex) {
      cursorLine = lines.count - 1;
      cursorOffset = lineLength + Math.min(cursorCol, take);
    }
    lineLength += take + (cutWide ? 1 : 0);
  }
  lines.first[lines.count] = all.length;
  return { line: cursorLine, offset: cursorOffset };
}

/**
 * The first line above the cursor's that can reach the kept rows: each line makes at least as
 * many rows as its text needs at the new width. Stores the trimmed length of the lines it
 * looks at in `lineEnd`.
 */
function firstReachingLine(
  lines: LogicalLines,
  cursorLine: number,
  keptRows: number,
  newCols: number,
  lineEnd: Int32Array,
): number {
  let rowsAbove = 0;
  for (let i = cursorLine - 1; i >= 0; i--) {
    if (rowsAbove >= keptRows) return i + 1;
    const end = contentLength(lines, i);
    lineEnd[i] = end;
    // At one column a wide character's right half takes no row of its own.
    rowsAbove += Math.max(1, Math.ceil(end / Math.max(2, newCols)));
  }
  return 0;
}

/**
 * Trims each line from `firstLine` on and plans its rows at the new width into `planned`,
 * with each line's first planned row in `lineFirstRow` (-1: none). Returns where the cursor
 * goes: the planned row's index (-1 when not placed) and its column.
 */
function planRows(
  lines: LogicalLines,
  firstLine: number,
  cursor: { line: number; offset: number },
  newCols: number,
  lineEnd: Int32Array,
  lineFirstRow: Int32Array,
  planned: PlannedRows,
): { index: number; col: number } {
  const cursorLine = cursor.line;
  const cursorOffset = cursor.offset;
  let newCursorIndex = -1;
  let newCursorCol = 0;
  for (let lineIndex = firstLine; lineIndex < lines.count; lineIndex++) {
    const isCursorLine = lineIndex === cursorLine;
    const end =
      lineIndex < cursorLine
        ? (lineEnd[lineIndex] as number)
        : contentLength(lines, lineIndex, isCursorLine ? cursorOffset : 0);
    lineFirstRow[lineIndex] = planned.length;
    lineEnd[lineIndex] = end;
    if (end === 0) {
      if (isCursorLine) {
        newCursorIndex = planned.length;
        newCursorCol = Math.min(cursorOffset, newCols - 1);
      }
      planned.push(lineIndex, 0, 0, false);
      continue;
    }
    let start = 0;
    let lastStart = 0;
    let placed = false;
    while (start < end) {
      // Only a row of one column can leave a wide character's right half for the next row,
      // which starts after it instead.
      if (start > 0 && isRightHalfAt(lines, lineIndex, start)) {
        if (isCursorLine && !placed && cursorOffset === start) {
          newCursorIndex = planned.length - 1;
          newCursorCol = 0;
          placed = true;
        }
        start++;
        continue;
      }
      let stop = Math.min(end, start + newCols);
      if (stop < end && stop - start > 1 && isWideAt(lines, lineIndex, stop - 1)) stop--;
      if (isCursorLine && !placed && cursorOffset >= start && cursorOffset < stop) {
        newCursorIndex = planned.length;
        newCursorCol = cursorOffset - start;
        placed = true;
      }
      planned.push(lineIndex, start, stop, stop - start < newCols && stop < end);
      lastStart = start;
      start = stop;
    }
    if (isCursorLine && !placed) {
      newCursorIndex = planned.length - 1;
      newCursorCol = cursorOffset === end ? Math.min(end - lastStart, newCols - 1) : 0;
    }
  }
  return { index: newCursorIndex, col: newCursorCol };
}

/**
 * Builds the planned rows, one resize at a time. Kept from one resize to the next with its
 * arrays (and its code: as one object rather than closures made anew by every resize, its
 * methods are compiled once, where a drag's first steps otherwise ran them slowly again).
 * It holds no rows between resizes but the spare ones (`kept`).
 */
class RowBuilder {
  private lines: LogicalLines | null = null;
  private planned = keptPlan;
  private table: ClusterTable | null = null;
  private scrollback: RingList<BufferLine> | null = null;
  /** Planned rows before this index go to the scrollback. */
  private scrollbackCount = 0;
  /**
   * Old rows whose storage new rows view (1), or that are new rows themselves (2, the first
   * row of a line re-wrapped in place).
   */
  private viewed = new Uint8Array(0);
  /** Old rows let go of whose storage new rows view: only the objects are free. */
  private holders: BufferLine[] = [];
  /** Old rows whose cells are all copied, whose storage new rows may take. */
  private spare = new SpareRows(Infinity, Infinity, Infinity);
  /**
   * Rows a resize let go of and did not use, for the next resize of the same screen: new
   * storage is slow to touch the first time, and re-wrapping a history that is one long line
   * needs new storage for every row it copies (its last rows and the few where the old
   * storage breaks), while the rows it lets go of have the old width. Bounded like a
   * screen's pool, and kept by the screen's cluster table, so that they go with the screen.
   */
  private keptByTable = new WeakMap<ClusterTable, SpareRows>();
  private kept: SpareRows | null = null;
  /** The line whose old rows are being copied, and its first old row not yet let go of. */
  private releaseLine = -1;
  private releaseRow = 0;
  /** The line whose scrollback rows are being built, and whether they may view old storage. */
  private sharedLine = -1;
  private lineShared = false;
  /** Storage for rows copied by `viewRows`, zeroed past `stretchUsed` words (STRETCH_WORDS). */
  private stretch = new Uint32Array(0);
  private stretchUsed = 0;

  /** Starts a resize: `dropped` planned rows above the kept ones are not built. */
  start(
    lines: LogicalLines,
    table: ClusterTable,
    scrollback: RingList<BufferLine>,
    scrollbackCount: number,
    dropped: number,
    count: number,
  ): void {
    const all = lines.rows;
    this.lines = lines;
    this.table = table;
    this.scrollback = scrollback;
    this.scrollbackCount = scrollbackCount;
    this.viewed = atLeast(this.viewed, all.length, (n) => new Uint8Array(n));
    this.viewed.fill(0, 0, all.length);
    this.releaseLine = -1;
    this.releaseRow = 0;
    this.sharedLine = -1;
    this.lineShared = false;
    let kept = this.keptByTable.get(table);
    if (kept === undefined) this.keptByTable.set(table, (kept = new SpareRows()));
    kept.moveTo(this.spare);
    this.kept = kept;
    // Lines above the first row kept are dropped whole: their rows' storage is free at once.
    if (dropped < count) {
      const firstKept = lines.first[this.planned.line[dropped] as number] as number;
      for (let r = 0; r < firstKept; r++) this.spare.give(all[r] as BufferLine);
    }
  }

  /** Ends a resize: keeps the spare rows for the next one and lets go of everything else. */
  finish(): void {
    if (this.kept !== null) this.spare.moveTo(this.kept);
    this.kept = null;
    this.holders.length = 0;
    if (this.lines !== null) {
      const runs = this.lines.runs;
      runs.arrays.fill(undefined, 0, runs.count);
    }
    this.lines = null;
    this.table = null;
    this.scrollback = null;
  }

  /** Builds scrollback rows [from, to) and pushes them to the scrollback. */
  buildScrollback(from: number, to: number): void {
    const planned = this.planned;
    const scrollback = this.scrollback as RingList<BufferLine>;
    for (let index = from; index < to;) {
      const line = planned.line[index] as number;
      if (this.sharedLine !== line) this.shareLine(line, index);
      if (this.lineShared) {
        const next = this.viewRows(index, line);
        if (next > index) {
          index = next;
          continue;
        }
      }
      scrollback.push(this.build(index, 0));
      index++;
    }
  }

  /** Planned row `index` as a row of `width` cells (0: a scrollback row, as wide as its cells). */
  build(index: number, width: number): BufferLine {
    const lines = this.lines as LogicalLines;
    const table = this.table as ClusterTable;
    const planned = this.planned;
    const all = lines.rows;
    const line = planned.line[index] as number;
    const planStart = planned.start[index] as number;
    const planStop = planned.stop[index] as number;
    const pad = planned.pad[index] === 1;
    const cells = planStop - planStart;
    const firstOld = lines.first[line] as number;
    const oldCount = (lines.first[line + 1] as number) - firstOld;
    // A line of one row that fits as it is keeps its row (most lines of a history): no
    // copy, no new storage.
    const onlyRow =
      planStart === 0 && !pad && (index + 1 === planned.length || planned.line[index + 1] !== line);
    if (onlyRow && oldCount === 1 && lines.cutWide[firstOld] === 0) {
      const row = all[firstOld] as BufferLine;
      if (width === 0 || row.capacity >= width) {
        row.wrapped = false;
        if (width > 0 && cells < width) row.fill(cells, width, DEFAULT_CONTENT, 0, 0);
        row.length = Math.max(width, cells);
        return width === 0 ? row.forScrollback() : row;
      }
    }
    this.releaseBefore(line, planStart);
    const need = Math.max(width, cells + (pad ? 1 : 0));
    // The first row of a line is its old first row where that has room: its cells are in place
    // already, and only those it gains from the rows after it (at a wider width) are copied.
    // At a narrower width the cells it loses stay in its storage past its length, where the
    // line's next row still copies them from. (No new row views the line's storage here: a
    // line whose rows view its storage starts in the scrollback, and is built by `viewRows`.)
    const head = all[firstOld] as BufferLine;
    const had = lines.take[firstOld] as number;
    if (planStart === 0 && !pad && had > 0 && this.keepsInPlace(firstOld, table, need)) {
      this.viewed[firstOld] = 2;
      if (cells > had) copyCells(lines, line, had, planStop, head, had);
      head.wrapped = false;
      return finishInPlace(head, cells, width, need);
    }
    // Likewise the last row of a line is its old last row where the new one starts no later
    // than that: the old row's cells move right within its storage (one native move), and the
    // cells before them are copied in from the rows above, whose cells are all still in place.
    const lastOld = (lines.first[line + 1] as number) - 1;
    const tail = all[lastOld] as BufferLine;
    const tailStart = lines.offset[lastOld] as number;
    const shift = tailStart - planStart;
    if (
      planStart > 0 &&
      !pad &&
      lastOld > firstOld &&
      shift >= 0 &&
      planStop > tailStart &&
      (index + 1 === planned.length || planned.line[index + 1] !== line) &&
      this.keepsInPlace(lastOld, table, need)
    ) {
      this.viewed[lastOld] = 2;
      if (shift > 0) {
        const base = tail.base;
        tail.data.copyWithin(
          base + shift * WORDS_PER_CELL,
          base,
          base + (planStop - tailStart) * WORDS_PER_CELL,
        );
        copyCells(lines, line, planStart, tailStart, tail);
      }
      if (tail.used < cells) tail.used = cells;
      tail.wrapped = true;
      return finishInPlace(tail, cells, width, need);
    }
    // Otherwise the new row's cells are copied from the line's old rows, into the storage of
    // an old row already copied from where one is large enough.
    // Storage of about the row's size: a scrollback row keeps no more than it would when it
    // scrolled in. Rows of every size are kept until then, so that the short last rows of
    // lines find storage as well as the full ones.
    let row = this.spare.take(need, width > 0 ? Infinity : scrollbackCapacityLimit(need));
    if (row === undefined) {
      // A scrollback row gets a step of room to grow: the next, narrower width of a drag
      // lengthens the last rows of lines, which then still fit their storage.
      row = new BufferLine(width > 0 ? need : roundedCapacity(need + COMPACT_STEP), table);
      row.length = need;
    } else row.resetPast(need, cells);
    if (cells > 0) copyCells(lines, line, planStart, planStop, row);
    row.wrapped = planStart > 0;
    if (pad) row.setWidePad(cells);
    return row;
  }

  /**
   * Whether an old row can become a new row of its line where it stands: it ends in no cut
   * wide character, no new row views it, it has no links and no other screen's clusters, and
   * its storage holds `need` cells.
   */
  private keepsInPlace(oldRow: number, table: ClusterTable, need: number): boolean {
    const lines = this.lines as LogicalLines;
    const row = lines.rows[oldRow] as BufferLine;
    return (
      lines.cutWide[oldRow] === 0 &&
      this.viewed[oldRow] === 0 &&
      row.table === table &&
      row.urls === null &&
      row.capacity >= need
    );
  }

  /** Lets go of an old row: its storage is free unless new rows view it. */
  private release(oldRow: number): void {
    const row = (this.lines as LogicalLines).rows[oldRow] as BufferLine;
    const viewed = this.viewed[oldRow];
    if (viewed === 0) this.spare.give(row);
    else if (viewed === 1) this.holders.push(row);
  }

  /**
   * Lets go of the old rows all of whose cells lie before cell `at` of `line` (and of the
   * rest of the line before it): their storage is free for new rows unless new rows view it,
   * and then their objects become new rows over it. (A drag that re-wraps the history on
   * every step then allocates little.)
   */
  private releaseBefore(line: number, at: number): void {
    const lines = this.lines as LogicalLines;
    if (this.releaseLine !== line) {
      if (this.releaseLine >= 0) {
        const stop = lines.first[this.releaseLine + 1] as number;
        while (this.releaseRow < stop) this.release(this.releaseRow++);
      }
      this.releaseLine = line;
      this.releaseRow = lines.first[line] as number;
    }
    const lineStop = lines.first[line + 1] as number;
    const offset = lines.offset;
    const take = lines.take;
    const cutWide = lines.cutWide;
    let r = this.releaseRow;
    while (
      r < lineStop &&
      (offset[r] as number) + (take[r] as number) + (cutWide[r] as number) <= at
    )
      this.release(r++);
    this.releaseRow = r;
  }

  /** Notes whether the scrollback rows of `line`, the first of them `index`, view old storage. */
  private shareLine(line: number, index: number): void {
    const planned = this.planned;
    this.sharedLine = line;
    let last = index;
    while (last + 1 < this.scrollbackCount && planned.line[last + 1] === line) last++;
    this.lineShared =
      last + 1 - index >= SHARED_LINE_MIN_ROWS &&
      (this.lines as LogicalLines).shareable[line] === 1;
  }

  /**
   * Builds scrollback rows of `line` from `index` on over its old rows' storage where their
   * cells lie back to back there (`StorageRuns`), and as copies, back to back in new
   * storage, where they do not and through the short runs after them (SHORT_RUN_ROWS);
   * returns the first row it did not build (the end of the line's scrollback rows, or a row
   * that leaves its last cell as padding). A history that is one long line is a million
   * cells and ten thousand rows, so this is one tight loop: each row costs the fields of an
   * old row's object (its array, the index of its first word, its size), and no new object
   * while old ones are free.
   */
  private viewRows(index: number, line: number): number {
    const lines = this.lines as LogicalLines;
    const planned = this.planned;
    const scrollback = this.scrollback as RingList<BufferLine>;
    const offset = lines.offset;
    const take = lines.take;
    const cutWide = lines.cutWide;
    const runs = lines.runs;
    const runOf = runs.ofRow;
    const viewed = this.viewed;
    const lastOld = (lines.first[line + 1] as number) - 1;
    let copying = false;
    for (; index < this.scrollbackCount; index++) {
      if (planned.line[index] !== line || planned.pad[index] !== 0) break;
      const from = planned.start[index] as number;
      const to = planned.stop[index] as number;
      this.releaseBefore(line, from);
      // The first old row not let go of holds cell `from`; a start or an end on the right
      // half of a wide character cut at the old edge has no storage.
      const first = this.releaseRow;
      let run = -1;
      let last = first;
      if (first <= lastOld && from < (offset[first] as number) + (take[first] as number)) {
        while (
          last < lastOld &&
          (offset[last] as number) + (take[last] as number) + (cutWide[last] as number) < to
        )
          last++;
        if (to <= (offset[last] as number) + (take[last] as number) && runOf[last] === runOf[first])
          run = runOf[first] as number;
      }
      copying = run < 0 || (copying && (runs.rows[run] as number) < SHORT_RUN_ROWS);
      if (copying) {
        scrollback.push(this.copyRow(line, from, to));
        continue;
      }
      for (let k = first; k <= last; k++) viewed[k] = 1;
      const cells = to - from;
      const row = this.rowOver(
        runs.arrays[run] as Uint32Array,
        (runs.base[run] as number) + from * WORDS_PER_CELL,
        cells,
      );
      row.used = cells;
      row.wrapped = from > 0;
      scrollback.push(row);
    }
    return index;
  }

  /**
   * A row of `cells` cells over the storage from word `base` of `data`: an old row's object
   * where one is free.
   */
  private rowOver(data: Uint32Array, base: number, cells: number): BufferLine {
    const row = this.holders.pop();
    if (row === undefined) return new BufferLine(cells, this.table as ClusterTable, 0, data, base);
    row.data = data;
    row.base = base;
    row.capacity = cells;
    row.length = cells;
    row.urls = null;
    return row;
  }

  /** Cells [from, to) of `line` copied into the stretch, right after the row copied before. */
  private copyRow(line: number, from: number, to: number): BufferLine {
    const cells = to - from;
    const words = cells * WORDS_PER_CELL;
    if (this.stretchUsed + words > this.stretch.length) {
      this.stretch = new Uint32Array(Math.max(STRETCH_WORDS, words));
      this.stretchUsed = 0;
    }
    const row = this.rowOver(this.stretch, this.stretchUsed, cells);
    this.stretchUsed += words;
    row.used = 0;
    copyCells(this.lines as LogicalLines, line, from, to, row);
    row.wrapped = from > 0;
    return row;
  }
}

const builder = new RowBuilder();

/** Each old row maps to the new row that holds its first cell (see `reflowRows`). */
function mapRows(
  lines: LogicalLines,
  planned: PlannedRows,
  lineFirstRow: Int32Array,
  count: number,
  dropped: number,
): Int32Array {
  const total = lines.rows.length;
  const rowMap = new Int32Array(total).fill(-1);
  // Old rows of one line come in offset order: the search goes on from the previous one.
  let at = -1;
  for (let oldIndex = 0; oldIndex < total; oldIndex++) {
    const line = lines.lineOf[oldIndex] as number;
    const first = lineFirstRow[line] as number;
    if (first < 0) continue;
    if (at < first || planned.line[at] !== line) at = first;
    const offset = lines.offset[oldIndex] as number;
    while (
      at + 1 < planned.length &&
      planned.line[at + 1] === line &&
      (planned.start[at + 1] as number) <= offset
    )
      at++;
    rowMap[oldIndex] = Math.min(at, count - 1) - dropped;
  }
  return rowMap;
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
  const all = gatherRows(set);

  // a. Logical lines and the cursor's place in them.
  keptTake = atLeast(keptTake, all.length, ints);
  keptOffset = atLeast(keptOffset, all.length, ints);
  keptLineOf = atLeast(keptLineOf, all.length, ints);
  keptFirst = atLeast(keptFirst, all.length + 1, ints);
  keptCutWide = atLeast(keptCutWide, all.length, (n) => new Uint8Array(n));
  keptShareable = atLeast(keptShareable, all.length, (n) => new Uint8Array(n));
  keptRuns.ofRow = atLeast(keptRuns.ofRow, all.length, ints);
  const lines: LogicalLines = {
    rows: all,
    take: keptTake,
    cutWide: keptCutWide,
    offset: keptOffset,
    lineOf: keptLineOf,
    first: keptFirst,
    shareable: keptShareable,
    runs: keptRuns,
    count: 0,
    hint: 0,
  };
  const cursor = joinLines(
    lines,
    oldCols,
    set.scrollback.length + set.cursorRow,
    set.cursorCol,
    table,
  );

  // Each logical line's cells that rows are made of (its trimmed length).
  const lineEnd = (keptLineEnd = atLeast(keptLineEnd, lines.count, ints));
  // Lines above the cursor's that cannot reach the kept rows are not planned.
  const firstLine = firstReachingLine(
    lines,
    cursor.line,
    newRows + maxScrollback,
    newCols,
    lineEnd,
  );

  // b, c. Trim each line and plan its rows at the new width.
  const planned = keptPlan;
  planned.clear();
  const lineFirstRow = (keptLineFirstRow = atLeast(keptLineFirstRow, lines.count, ints));
  lineFirstRow.fill(-1, 0, lines.count);
  const placed = planRows(lines, firstLine, cursor, newCols, lineEnd, lineFirstRow, planned);
  let newCursorIndex = placed.index;
  let newCursorCol = placed.col;
  if (newCursorIndex < 0) {
    newCursorIndex = Math.max(0, planned.length - 1);
    newCursorCol = 0;
  }

  // Blank rows below the cursor are not content: when the new grid is shorter, they are let go
  // before any row above the cursor has to move to the scrollback. (Only an empty line makes
  // a blank row: every other line's last row holds its last non-blank cell.)
  let count = planned.length;
  while (count > newRows && count - 1 > newCursorIndex && planned.stop[count - 1] === 0) count--;

  // d. Split into scrollback and grid; build only the rows the scrollback keeps.
  const keepRow = Math.max(0, Math.min(set.cursorRow, newRows - 1));
  let scrollbackCount = newCursorIndex - keepRow;
  scrollbackCount = Math.max(scrollbackCount, count - newRows);
  scrollbackCount = Math.max(0, Math.min(scrollbackCount, newCursorIndex, count));
  const dropped = Math.max(0, scrollbackCount - maxScrollback);
  // The old scrollback's storage takes the new one (its rows are all in `all`).
  const scrollback = set.scrollback;
  scrollback.empty();
  const grid: BufferLine[] = [];
  builder.start(lines, table, scrollback, scrollbackCount, dropped, count);
  try {
    builder.buildScrollback(dropped, scrollbackCount);
    for (let index = scrollbackCount; index < Math.min(count, scrollbackCount + newRows); index++)
      grid.push(builder.build(index, newCols));
  } finally {
    builder.finish();
  }
  while (grid.length < newRows) grid.push(defaultRow(newCols, table));
  // Old rows map to the new row that holds their first cell (the line's last row when that
  // cell was a trailing blank); rows past the kept ones are dropped.
  const rowMap = mapRows(lines, planned, lineFirstRow, count, dropped);
  // The kept list holds no rows between resizes (its length stays, for the next one).
  keptRows.fill(undefined);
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
