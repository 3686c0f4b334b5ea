// Packed storage of one row of cells. Each cell is three 32-bit words in one typed array:
//
//   content  bits 0-20 the code point XOR 0x20, or with the cluster flag (bit 23) the low
//            bits of the id of the cell's text in the screen's ClusterTable (its high bits
//            in 26-31); 21-22 the width (0, 1, 2) XOR 1; 24 link flag (the url is in
//            `urls[col]`); 25 wide padding (below)
//   fg       bits 0-23 colour value (palette index or 0xRRGGBB), 24-25 colour mode,
//            26-31 attributes (bold, italic, underline, strikethrough, inverse, dim)
//   bg       bits 0-23 colour value, 24-25 colour mode
//
// The XORs make the default cell (a space of width 1, default colours) all zero words, so
// fresh storage needs no filling and clearing is a native fill with 0. Writing a cell stores
// words, so writing one cell never changes another. Readers get the records of Cell.ts
// through `cellAt`.

import {
  BLANK_CELL,
  DEFAULT_ATTRS,
  DEFAULT_COLOR,
  type Cell,
  type CellAttrs,
  type CellColor,
  type CellWidth,
} from './Cell';
import type { ClusterTable } from './ClusterTable';

export const WORDS_PER_CELL = 3;
export const CODE_POINT_MASK = 0x1fffff;
export const WIDTH_SHIFT = 21;
export const CLUSTER_FLAG = 1 << 23;
export const URL_FLAG = 1 << 24;
/**
 * Marks the space left in the last column when a wide character did not fit there and went
 * on to the next row. It reads as a plain space; re-wrapping drops it, so that the line
 * joins up again without a gap where the wide character had wrapped.
 */
export const WIDE_PAD_FLAG = 1 << 25;
/** Cluster ids have 21 bits below the width and 6 more above the flags. */
const CLUSTER_ID_HIGH_SHIFT = 26;
const CLUSTER_ID_LOW_BITS = 21;
const CLUSTER_ID_FIELDS = (CODE_POINT_MASK | (0x3f << CLUSTER_ID_HIGH_SHIFT)) >>> 0;
/** A space of width 1. */
export const DEFAULT_CONTENT = 0;
/** The right half of a wide character: no text, width 0. */
export const CONTINUATION_CONTENT = 1 << WIDTH_SHIFT;

export const COLOR_VALUE_MASK = 0xffffff;
export const COLOR_MODE_SHIFT = 24;
export const COLOR_MODE_MASK = 3 << COLOR_MODE_SHIFT;
export const MODE_DEFAULT = 0;
export const MODE_INDEXED = 1;
export const MODE_RGB = 2;
export const COLOR_WORD_MASK = COLOR_VALUE_MASK | COLOR_MODE_MASK;

export const ATTR_BOLD = 1 << 26;
export const ATTR_ITALIC = 1 << 27;
export const ATTR_UNDERLINE = 1 << 28;
export const ATTR_STRIKETHROUGH = 1 << 29;
export const ATTR_INVERSE = 1 << 30;
/** Bit 31: words holding it are kept unsigned (`>>> 0`) so they compare equal to stored words. */
export const ATTR_DIM = 2 ** 31;
export const ATTR_MASK = (0x3f << 26) >>> 0;

export function widthOf(content: number): CellWidth {
  return (((content >>> WIDTH_SHIFT) & 3) ^ 1) as CellWidth;
}

/** Content word of a single code point of the given width. */
export function contentOf(cp: number, width: CellWidth): number {
  return (cp ^ 0x20) | ((width ^ 1) << WIDTH_SHIFT);
}

/** Content word of a cluster by its id in the ClusterTable. */
export function clusterContent(id: number, width: CellWidth): number {
  return (
    (CLUSTER_FLAG |
      ((width ^ 1) << WIDTH_SHIFT) |
      (id & CODE_POINT_MASK) |
      ((id >>> CLUSTER_ID_LOW_BITS) << CLUSTER_ID_HIGH_SHIFT)) >>>
    0
  );
}

/** The ClusterTable id of a content word that has CLUSTER_FLAG. */
export function clusterIdOf(content: number): number {
  return (content & CODE_POINT_MASK) | ((content >>> CLUSTER_ID_HIGH_SHIFT) << CLUSTER_ID_LOW_BITS);
}

/** The content word with its cluster id replaced. */
export function withClusterId(content: number, id: number): number {
  return (
    ((content & ~CLUSTER_ID_FIELDS) |
      (id & CODE_POINT_MASK) |
      ((id >>> CLUSTER_ID_LOW_BITS) << CLUSTER_ID_HIGH_SHIFT)) >>>
    0
  );
}

export function codePointOf(content: number): number {
  return (content & CODE_POINT_MASK) ^ 0x20;
}

export function packColor(color: CellColor): number {
  switch (color.type) {
    case 'default':
      return 0;
    case 'indexed':
      return ((MODE_INDEXED << COLOR_MODE_SHIFT) | (color.index & 0xff)) >>> 0;
    case 'rgb':
      return (
        ((MODE_RGB << COLOR_MODE_SHIFT) |
          ((color.r & 0xff) << 16) |
          ((color.g & 0xff) << 8) |
          (color.b & 0xff)) >>>
        0
      );
  }
}

const INDEXED_COLORS: readonly CellColor[] = Array.from({ length: 256 }, (_, index) =>
  Object.freeze({ type: 'indexed' as const, index }),
);

export function unpackColor(word: number): CellColor {
  const mode = (word >>> COLOR_MODE_SHIFT) & 3;
  const value = word & COLOR_VALUE_MASK;
  if (mode === MODE_INDEXED) return INDEXED_COLORS[value & 0xff] as CellColor;
  if (mode === MODE_RGB) {
    return Object.freeze({
      type: 'rgb' as const,
      r: (value >>> 16) & 0xff,
      g: (value >>> 8) & 0xff,
      b: value & 0xff,
    });
  }
  return DEFAULT_COLOR;
}

export function packAttrs(attrs: CellAttrs): number {
  return (
    ((attrs.bold ? ATTR_BOLD : 0) |
      (attrs.italic ? ATTR_ITALIC : 0) |
      (attrs.underline ? ATTR_UNDERLINE : 0) |
      (attrs.strikethrough ? ATTR_STRIKETHROUGH : 0) |
      (attrs.inverse ? ATTR_INVERSE : 0) |
      (attrs.dim ? ATTR_DIM : 0)) >>>
    0
  );
}

function makeAttrs(bits: number, url: string): CellAttrs {
  return Object.freeze({
    bold: (bits & ATTR_BOLD) !== 0,
    italic: (bits & ATTR_ITALIC) !== 0,
    underline: (bits & ATTR_UNDERLINE) !== 0,
    strikethrough: (bits & ATTR_STRIKETHROUGH) !== 0,
    inverse: (bits & ATTR_INVERSE) !== 0,
    dim: (bits & ATTR_DIM) !== 0,
    url,
  });
}

/** The 64 link-free attribute records, shared by every cell that uses them. */
const PLAIN_ATTRS: readonly CellAttrs[] = Array.from({ length: 64 }, (_, i) =>
  i === 0 ? DEFAULT_ATTRS : makeAttrs((i << 26) >>> 0, ''),
);

export function unpackAttrs(fgWord: number, url: string): CellAttrs {
  const bits = (fgWord & ATTR_MASK) >>> 0;
  return url === '' ? (PLAIN_ATTRS[bits >>> 26] as CellAttrs) : makeAttrs(bits, url);
}

/**
 * Row storage is cut from shared blocks, and a row holds the block itself and the index of
 * its first word: one typed-array backing store per row would cost an allocation each, and
 * so would a view per row (about a hundred bytes of heap each, too), while a filling
 * scrollback makes thousands of rows and a resize re-cuts a long line into thousands more.
 */
const BLOCK_WORDS = 64 * 1024;
let block = new Uint32Array(BLOCK_WORDS);
let blockUsed = 0;

/** The storage of rows with room for no cells (an empty line in the scrollback). */
const EMPTY_WORDS = new Uint32Array(0);

/**
 * Where in its array the storage `allocateStorage` returned last starts. Kept here rather
 * than returned with the array in a record: a row is made at the rate of lines.
 */
let allocatedStart = 0;

/**
 * Zeroed words for one row: the array they are in, with their first index in
 * `allocatedStart`.
 */
function allocateStorage(count: number): Uint32Array {
  if (count === 0) {
    allocatedStart = 0;
    return EMPTY_WORDS;
  }
  if (count > BLOCK_WORDS / 4) {
    allocatedStart = 0;
    return new Uint32Array(count);
  }
  if (blockUsed + count > BLOCK_WORDS) {
    block = new Uint32Array(BLOCK_WORDS);
    blockUsed = 0;
  }
  allocatedStart = blockUsed;
  blockUsed += count;
  return block;
}

/** Unused cells a scrollback row may keep rather than be copied (see `forScrollback`). */
const MIN_SPARE_TO_COMPACT = 16;

/** True when storage of `capacity` cells holding `length` is more than a scrollback row keeps. */
export function wastesStorage(capacity: number, length: number): boolean {
  const spare = capacity - length;
  return spare >= length && spare >= MIN_SPARE_TO_COMPACT;
}

/**
 * Compacted rows get storage rounded up to a multiple of this many cells, so that a row let
 * go of can hold the next one of about its size: with storage of exactly each row's length,
 * output whose lines grow by a character now and then (a counter, a listing) never fits the
 * row it would replace and allocates on every line.
 */
export const COMPACT_STEP = 8;
/** Largest size kept by SpareRows, in steps; longer rows are rare and left to the collector. */
const SPARE_MAX_STEPS = 64;
/**
 * Rows kept per size: enough to absorb the swings of ordinary output, whose lines come in
 * lengths at random. With 32, a full history of such lines, recycled row by row, still made a
 * new row for about one line in a hundred, in new memory, which is slow to touch for the
 * first time.
 */
const SPARE_PER_SIZE = 128;
/**
 * Rows of a size between two steps looked at for one wanted between the same steps: they are
 * nearly always grid rows of the screen's width, so the last one fits; the bound keeps a pool
 * of many sizes (a resize's) from scanning.
 */
const SPARE_OVER_SCAN = 16;
/** Cells the screen's pool holds at most in all (about 400 KB), whatever the sizes. */
const SPARE_MAX_CELLS = 32 * 1024;

/** The most cells a scrollback row of `length` cells keeps storage for (see `wastesStorage`). */
export function scrollbackCapacityLimit(length: number): number {
  return Math.max(2 * length - 1, length + MIN_SPARE_TO_COMPACT - 1);
}

/** Storage for a new row of `length` cells that later rows of about its size can take. */
export function roundedCapacity(length: number): number {
  return Math.ceil(length / COMPACT_STEP) * COMPACT_STEP;
}

/** Words in one piece of scrollback storage (see ScrollbackStorage): 256 KiB. */
const PIECE_WORDS = 64 * 1024;
/** Pieces whose rows have all left kept for the next ones, rather than new memory. */
const SPARE_PIECES = 2;

interface StoragePiece {
  readonly words: Uint32Array;
  /** Rows stored in it that have not been released. */
  live: number;
}

/**
 * Storage of the rows of a long scrollback, written in order: each row entering it gets just
 * its cells, cut from the end of the piece being filled, and a piece is written again only
 * once every row stored in it has been released (rows leave a scrollback oldest first, so
 * pieces empty in the order they were filled). A long history is out of the processor's
 * caches; writing every new row right after the one before lets the processor fetch ahead,
 * where recycling the storage of the row that leaves put each copy somewhere else.
 *
 * A row still holding a piece's storage keeps that piece from being written again however it
 * left the scrollback: a piece is reused only when its count of stored rows comes back to
 * zero, and only `release` lowers it. `forget` starts over with new pieces (after the rows
 * were rebuilt or dropped in bulk), leaving the old ones to the rows that still use them.
 */
export class ScrollbackStorage {
  /** Pieces holding rows, oldest first; new rows go into the last one. */
  private pieces: StoragePiece[] = [];
  private current: StoragePiece | null = null;
  /** Words of the current piece in use. */
  private filled = 0;
  private readonly spare: Uint32Array[] = [];

  /**
   * Moves cells [0, length) of `line` (and its wrap flag and links) into new storage given to
   * `row`, whose own storage is dropped; `line` is left with only default cells.
   */
  store(line: BufferLine, row: BufferLine): void {
    const n = line.length;
    const used = Math.min(line.used, n);
    const words = n * WORDS_PER_CELL;
    let to: Uint32Array;
    let t0 = 0;
    if (words === 0) to = EMPTY_WORDS;
    else if (words > PIECE_WORDS / 4) to = new Uint32Array(words);
    else {
      let piece = this.current;
      if (piece === null || this.filled + words > PIECE_WORDS) piece = this.nextPiece();
      to = piece.words;
      t0 = this.filled;
      this.filled += words;
      piece.live++;
    }
    const from = line.data;
    const f0 = line.base;
    const usedWords = used * WORDS_PER_CELL;
    for (let i = 0; i < usedWords; i += 3) {
      const c = from[f0 + i] as number;
      const f = from[f0 + i + 1] as number;
      const b = from[f0 + i + 2] as number;
      from[f0 + i] = 0;
      from[f0 + i + 1] = 0;
      from[f0 + i + 2] = 0;
      to[t0 + i] = c;
      to[t0 + i + 1] = f;
      to[t0 + i + 2] = b;
    }
    // A reused piece holds old cells where this row has none.
    for (let i = usedWords; i < words; i++) to[t0 + i] = 0;
    // Cells trimmed off the end may still hold words (spaces, a wide character's padding).
    const dirty = Math.min(line.used, line.capacity) * WORDS_PER_CELL;
    if (dirty - usedWords > 48) from.fill(0, f0 + usedWords, f0 + dirty);
    else for (let i = usedWords; i < dirty; i++) from[f0 + i] = 0;
    row.data = to;
    row.base = t0;
    row.capacity = n;
    row.length = n;
    row.used = used;
    row.wrapped = line.wrapped;
    row.urls = line.urls === null ? null : line.urls.slice(0, n);
    line.used = 0;
  }

  /**
   * A row leaving the scrollback: when its storage is in a piece, the row is left with none
   * (so it cannot be reused as storage) and the piece, once none of its rows is left, can be
   * written again.
   */
  release(row: BufferLine): void {
    const data = row.data;
    if (data === EMPTY_WORDS) return;
    const pieces = this.pieces;
    let i = 0;
    while (i < pieces.length && (pieces[i] as StoragePiece).words !== data) i++;
    if (i === pieces.length) return;
    row.data = EMPTY_WORDS;
    row.base = 0;
    row.capacity = 0;
    row.length = 0;
    row.used = 0;
    row.urls = null;
    const piece = pieces[i] as StoragePiece;
    if (--piece.live > 0) return;
    if (piece === this.current) this.filled = 0;
    else {
      pieces.splice(i, 1);
      if (this.spare.length < SPARE_PIECES) this.spare.push(piece.words);
    }
  }

  /**
   * Stores later rows in new pieces; rows already stored keep theirs, never written again.
   * Before rows are re-cut, moved or dropped other than oldest first (which would leave the
   * counts of stored rows wrong). Returns the pieces let go of, for `moveOut`.
   */
  forget(): Uint32Array[] {
    const forgotten = this.pieces.map((piece) => piece.words);
    this.pieces = [];
    this.current = null;
    this.filled = 0;
    return forgotten;
  }

  /**
   * Rows of `grids` with storage in `forgotten` pieces (rows a resize brought back to the
   * screen) get storage of their own, copies of their cells, so that they keep no such piece
   * alive.
   */
  static moveOut(forgotten: readonly Uint32Array[], ...grids: readonly BufferLine[][]): void {
    if (forgotten.length === 0) return;
    for (const grid of grids)
      for (const row of grid)
        if (forgotten.includes(row.data)) {
          const words = row.capacity * WORDS_PER_CELL;
          const data = allocateStorage(words);
          data.set(row.data.subarray(row.base, row.base + words), allocatedStart);
          row.data = data;
          row.base = allocatedStart;
        }
  }

  private nextPiece(): StoragePiece {
    const piece: StoragePiece = {
      words: this.spare.pop() ?? new Uint32Array(PIECE_WORDS),
      live: 0,
    };
    this.pieces.push(piece);
    this.current = piece;
    this.filled = 0;
    return piece;
  }
}

/**
 * Rows let go of, by the size of their storage, for new rows: a short scrollback that keeps
 * rows whole then scrolls without allocating, and a resize re-wraps the history mostly in
 * the storage of the rows it replaces. Holds at most `perSize` rows of each size up to
 * `maxSize` steps of COMPACT_STEP cells, and `maxCells` cells in all (the screen's own pool
 * keeps SPARE_PER_SIZE rows of up to SPARE_MAX_STEPS steps, SPARE_MAX_CELLS cells; a resize
 * keeps every row it lets go of until it is done).
 */
export class SpareRows {
  /**
   * Rows whose storage is a whole number of steps, by that number; rows of any other size
   * (a grid row is as wide as the screen, which need not be a multiple of COMPACT_STEP) are
   * in `over`, under the steps they fill whole. Every size up to the largest given has its
   * lists, made when the pool is (or grows): a new screen's pool then has arrays of the kind
   * its compiled code has seen, where lists made on first use would make that code start
   * over for each new screen.
   */
  private readonly bySize: BufferLine[][] = [];
  private readonly over: BufferLine[][] = [];

  /** Cells of storage of the rows held. */
  private cells = 0;

  constructor(
    private readonly perSize = SPARE_PER_SIZE,
    private readonly maxSize = SPARE_MAX_STEPS,
    private readonly maxCells = SPARE_MAX_CELLS,
  ) {
    this.addSizes(Math.min(maxSize, SPARE_MAX_STEPS));
  }

  private addSizes(upTo: number): void {
    while (this.bySize.length <= upTo) {
      this.bySize.push([]);
      this.over.push([]);
    }
  }

  /** Keeps `row` for a later `take` (or lets it go when that size is stocked). */
  give(row: BufferLine): void {
    const size = Math.floor(row.capacity / COMPACT_STEP);
    if (size > this.maxSize) return;
    if (size >= this.bySize.length) this.addSizes(size);
    const lists = row.capacity % COMPACT_STEP === 0 ? this.bySize : this.over;
    const rows = lists[size] as BufferLine[];
    if (rows.length < this.perSize && this.cells + row.capacity <= this.maxCells) {
      rows.push(row);
      this.cells += row.capacity;
    }
  }

  /**
   * A row with room for `length` cells and for at most `most` (by default, no more than a
   * scrollback row of `length` cells keeps).
   */
  take(length: number, most = scrollbackCapacityLimit(length)): BufferLine | undefined {
    // A length between two steps: a row of the steps below may still have room (a grid row
    // let go of, wanted again for the next grid row of the same width).
    const below = Math.floor(length / COMPACT_STEP);
    if (below * COMPACT_STEP !== length && below < this.over.length) {
      const row = this.takeOver(below, length, most);
      if (row !== undefined) return row;
    }
    // A row filed under `size` steps holds exactly that many when its storage is a whole
    // number of steps, and up to a step less one more otherwise: the largest size each kind
    // may serve differs. (With one bound for both, a short row's storage of two steps never
    // served the next short row of one cell more, and re-wrapping a history at each width of
    // a drag made its short last rows in new storage every time.)
    const lastWhole = Math.min(this.bySize.length - 1, Math.floor(most / COMPACT_STEP));
    const lastOver = Math.floor((most - (COMPACT_STEP - 1)) / COMPACT_STEP);
    for (let size = Math.ceil(length / COMPACT_STEP); size <= lastWhole; size++) {
      const row =
        (this.bySize[size] as BufferLine[]).pop() ??
        (size <= lastOver ? (this.over[size] as BufferLine[]).pop() : undefined);
      if (row !== undefined) {
        this.cells -= row.capacity;
        return row;
      }
    }
    return undefined;
  }

  /** One of the last few rows of `over[size]` with room for `length` and at most `most`. */
  private takeOver(size: number, length: number, most: number): BufferLine | undefined {
    const rows = this.over[size] as BufferLine[];
    const stop = Math.max(0, rows.length - SPARE_OVER_SCAN);
    for (let i = rows.length - 1; i >= stop; i--) {
      const row = rows[i] as BufferLine;
      if (row.capacity < length || row.capacity > most) continue;
      rows[i] = rows[rows.length - 1] as BufferLine;
      rows.pop();
      this.cells -= row.capacity;
      return row;
    }
    return undefined;
  }

  /** Gives every row held to `other` (which keeps what its bounds allow) and holds none. */
  moveTo(other: SpareRows): void {
    for (const lists of [this.bySize, this.over])
      for (const rows of lists) {
        for (const row of rows) other.give(row);
        rows.length = 0;
      }
    this.cells = 0;
  }
}

export class BufferLine {
  /**
   * The array this row's cells are in, from word `base` on, WORDS_PER_CELL words per cell:
   * shared with other rows, so a row reads and writes only its own `capacity` cells there.
   * May hold more cells than `length` (rows are recycled).
   */
  data: Uint32Array;
  /** Index in `data` of the first word of cell 0. */
  base: number;
  /** Cells in use: `cols` for grid rows, trimmed for scrollback rows. */
  length: number;
  /** True when this row continues the row above it after an automatic wrap. */
  wrapped = false;
  /** Link targets of cells whose content word has URL_FLAG, by column. */
  urls: (string | undefined)[] | null = null;
  /**
   * Every cell from here to the end of the row's storage is a default cell. Resetting and
   * trimming a row look only below it, which keeps scrolling short rows cheap.
   */
  used = 0;
  /** Cells the row's storage has room for. */
  capacity: number;

  constructor(
    cols: number,
    /** Texts of the multi-code-point cells of this row's screen. */
    readonly table: ClusterTable,
    bg = 0,
    /**
     * Storage of exactly `cols` cells from word `start` of this array, holding no other
     * row's cells, instead of new storage.
     */
    storage?: Uint32Array,
    start = 0,
  ) {
    if (storage === undefined) {
      this.data = allocateStorage(cols * WORDS_PER_CELL);
      this.base = allocatedStart;
    } else {
      this.data = storage;
      this.base = start;
    }
    this.capacity = cols;
    this.length = cols;
    if (bg !== 0) this.fill(0, cols, DEFAULT_CONTENT, 0, bg);
  }

  /** Gives the row new, zeroed storage of `cols` cells (its cells are not kept). */
  private grow(cols: number): void {
    this.data = allocateStorage(cols * WORDS_PER_CELL);
    this.base = allocatedStart;
    this.capacity = cols;
  }

  /** Makes this a fresh row of `cols` cells with background `bg`, growing when needed. */
  reset(cols: number, bg = 0): void {
    if (this.capacity < cols) {
      this.grow(cols);
      this.used = cols;
    }
    this.length = cols;
    this.wrapped = false;
    this.urls = null;
    const dirty = Math.min(this.used, this.capacity);
    // Default cells are zero words: a short stretch is cleared in a loop, a long one by one
    // native fill (which costs more to call than a few stores).
    const base = this.base;
    const end = base + dirty * WORDS_PER_CELL;
    const d = this.data;
    if (end - base > 48) d.fill(0, base, end);
    else
      for (let i = base; i < end; i += WORDS_PER_CELL) {
        d[i] = 0;
        d[i + 1] = 0;
        d[i + 2] = 0;
      }
    this.used = 0;
    if (bg !== 0) this.fill(0, cols, DEFAULT_CONTENT, 0, bg);
  }

  /**
   * Like `reset(cols)` for a row whose cells [0, written) the caller stores next: only the
   * cells past them are cleared. Needs `capacity >= cols`.
   */
  resetPast(cols: number, written: number): void {
    this.length = cols;
    this.wrapped = false;
    this.urls = null;
    const dirty = Math.min(this.used, this.capacity);
    if (dirty > written)
      this.data.fill(0, this.base + written * WORDS_PER_CELL, this.base + dirty * WORDS_PER_CELL);
    this.used = 0;
  }

  fill(from: number, to: number, content: number, fg: number, bg: number): void {
    if ((content !== DEFAULT_CONTENT || fg !== 0 || bg !== 0) && to > this.used) this.used = to;
    const d = this.data;
    const base = this.base;
    for (let i = base + from * WORDS_PER_CELL, end = base + to * WORDS_PER_CELL; i < end; i += 3) {
      d[i] = content;
      d[i + 1] = fg;
      d[i + 2] = bg;
    }
  }

  content(col: number): number {
    return this.data[this.base + col * WORDS_PER_CELL] as number;
  }

  widthAt(col: number): CellWidth {
    return widthOf(this.data[this.base + col * WORDS_PER_CELL] as number);
  }

  fgWord(col: number): number {
    return this.data[this.base + col * WORDS_PER_CELL + 1] as number;
  }

  bgWord(col: number): number {
    return this.data[this.base + col * WORDS_PER_CELL + 2] as number;
  }

  isDefaultBlank(col: number): boolean {
    const i = this.base + col * WORDS_PER_CELL;
    const d = this.data;
    const c = d[i] as number;
    return (c === DEFAULT_CONTENT || c === WIDE_PAD_FLAG) && d[i + 1] === 0 && d[i + 2] === 0;
  }

  /** True when the cell is the space left where a wide character wrapped to the next row. */
  isWidePad(col: number): boolean {
    return ((this.data[this.base + col * WORDS_PER_CELL] as number) & WIDE_PAD_FLAG) !== 0;
  }

  /**
   * Stores one cell. With CLUSTER_FLAG the code-point bits of `content` hold the id of the
   * cell's text in `table`; with URL_FLAG, `url` is its link.
   */
  set(col: number, content: number, fg: number, bg: number, url: string): void {
    const i = this.base + col * WORDS_PER_CELL;
    const d = this.data;
    d[i] = content;
    d[i + 1] = fg;
    d[i + 2] = bg;
    if (col >= this.used) this.used = col + 1;
    if (content & URL_FLAG) (this.urls ??= [])[col] = url;
  }

  setDefault(col: number): void {
    const i = this.base + col * WORDS_PER_CELL;
    const d = this.data;
    d[i] = DEFAULT_CONTENT;
    d[i + 1] = 0;
    d[i + 2] = 0;
  }

  /** Turns the cell into a space of width 1, keeping its colours and attributes. */
  setSpace(col: number): void {
    const i = this.base + col * WORDS_PER_CELL;
    this.data[i] = DEFAULT_CONTENT | ((this.data[i] as number) & URL_FLAG);
  }

  /** Like `setSpace`, marked as the padding left where a wide character wrapped. */
  setWidePad(col: number): void {
    const i = this.base + col * WORDS_PER_CELL;
    this.data[i] = DEFAULT_CONTENT | WIDE_PAD_FLAG | ((this.data[i] as number) & URL_FLAG);
    if (col >= this.used) this.used = col + 1;
  }

  /**
   * Makes cell `col` the right half of the wide character just before it, with its colours,
   * attributes and link.
   */
  setContinuationOf(col: number): void {
    const from = this.base + (col - 1) * WORDS_PER_CELL;
    const d = this.data;
    const url = (d[from] as number) & URL_FLAG;
    this.set(
      col,
      CONTINUATION_CONTENT | url,
      d[from + 1] as number,
      d[from + 2] as number,
      url !== 0 ? this.urlAt(col - 1) : '',
    );
  }

  /** The cell's text: its cluster, its code point, or '' for a continuation cell. */
  charAt(col: number): string {
    const c = this.data[this.base + col * WORDS_PER_CELL] as number;
    if (c & CLUSTER_FLAG) return this.table.text(clusterIdOf(c));
    if (widthOf(c) === 0) return '';
    return String.fromCodePoint(codePointOf(c));
  }

  urlAt(col: number): string {
    const c = this.data[this.base + col * WORDS_PER_CELL] as number;
    return c & URL_FLAG ? (this.urls?.[col] ?? '') : '';
  }

  cellAt(col: number): Cell {
    const i = this.base + col * WORDS_PER_CELL;
    const d = this.data;
    const content = d[i] as number;
    const fg = d[i + 1] as number;
    const bg = d[i + 2] as number;
    if ((content === DEFAULT_CONTENT || content === WIDE_PAD_FLAG) && fg === 0 && bg === 0)
      return BLANK_CELL;
    return {
      char: this.charAt(col),
      fg: unpackColor(fg),
      bg: unpackColor(bg),
      attrs: unpackAttrs(fg, this.urlAt(col)),
      width: widthOf(content),
    };
  }

  /** Copies cell `fromCol` of `source` into cell `toCol` of this row. */
  copyCellFrom(source: BufferLine, fromCol: number, toCol: number): void {
    const s = source.base + fromCol * WORDS_PER_CELL;
    let content = source.data[s] as number;
    // Rows of one screen share its cluster table; a row of another screen brings its text.
    if (content & CLUSTER_FLAG && source.table !== this.table) {
      const id = this.table.intern(source.table.text(clusterIdOf(content)));
      content = withClusterId(content, id);
    }
    this.set(
      toCol,
      content,
      source.data[s + 1] as number,
      source.data[s + 2] as number,
      content & URL_FLAG ? (source.urls?.[fromCol] ?? '') : '',
    );
  }

  /** Moves `count` cells from `from` to `to` within the row (ranges may overlap). */
  moveCells(from: number, to: number, count: number): void {
    if (count <= 0 || from === to) return;
    if (to + count > this.used) this.used = to + count;
    const base = this.base;
    this.data.copyWithin(
      base + to * WORDS_PER_CELL,
      base + from * WORDS_PER_CELL,
      base + (from + count) * WORDS_PER_CELL,
    );
    if (this.urls) this.urls.copyWithin(to, from, from + count);
  }

  /**
   * This row as the scrollback keeps it: a copy of just cells [0, length) when its storage
   * holds more than twice that (and 16 cells more), else the row itself. Short lines then
   * cost what their text costs, not a whole screen width each.
   */
  forScrollback(): BufferLine {
    if (!wastesStorage(this.capacity, this.length)) return this;
    return this.compacted();
  }

  /** A copy holding only cells [0, length), in storage rounded up to COMPACT_STEP cells. */
  compacted(): BufferLine {
    const row = new BufferLine(roundedCapacity(this.length), this.table);
    const used = Math.min(this.used, this.length);
    const words = used * WORDS_PER_CELL;
    const from = this.data;
    const to = row.data;
    const f0 = this.base;
    const t0 = row.base;
    // Up to a screen's width of cells is copied in a loop: a view for a native copy is an
    // allocation per row. The new row's storage is zeroed already.
    if (words > 768) to.set(from.subarray(f0, f0 + words), t0);
    else
      for (let i = 0; i < words; i += 3) {
        to[t0 + i] = from[f0 + i] as number;
        to[t0 + i + 1] = from[f0 + i + 1] as number;
        to[t0 + i + 2] = from[f0 + i + 2] as number;
      }
    row.length = this.length;
    row.used = used;
    row.wrapped = this.wrapped;
    row.urls = this.urls ? this.urls.slice(0, this.length) : null;
    return row;
  }

  /** Number of cells up to the last one that is not a default blank. */
  trimmedLength(): number {
    let n = Math.min(this.length, this.used);
    while (n > 0 && this.isDefaultBlank(n - 1)) n--;
    return n;
  }

  /** Text of cells [from, to), skipping continuation cells. */
  text(from = 0, to = this.length): string {
    const end = Math.min(to, this.length);
    const d = this.data;
    const base = this.base;
    let out = '';
    for (let col = Math.max(0, from); col < end; col++) {
      const c = d[base + col * WORDS_PER_CELL] as number;
      if (c & CLUSTER_FLAG) out += this.table.text(clusterIdOf(c));
      else if (widthOf(c) !== 0) out += String.fromCodePoint(codePointOf(c));
    }
    return out;
  }

  /** Cells [0, length) as records. */
  cells(): Cell[] {
    const out: Cell[] = new Array<Cell>(this.length);
    for (let col = 0; col < this.length; col++) out[col] = this.cellAt(col);
    return out;
  }
}
