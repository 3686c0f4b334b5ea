// The state of a terminal screen (cursor, modes, rendition, tab stops, character sets,
// scrollback limit) and the operations that move the cursor and set that state. Layers
// above add editing (ScreenEditor), writing text (ScreenWriter) and the rest (TerminalScreen).

import {
  BufferLine,
  ScrollbackStorage,
  packAttrs,
  packColor,
  unpackAttrs,
  unpackColor,
} from './BufferLine';
import type { CellAttrs, CellColor, CursorPosition, PromptMarker, Selection } from './Cell';
import { ClusterTable } from './ClusterTable';
import { LinkTable } from './LinkTable';
import { RegionCaches } from './RegionCaches';
import { RingList } from './RingList';
import { ScreenReader } from './ScreenReader';
import { applySgr, Pen } from './sgr';

export type MouseMode = 0 | 1000 | 1002 | 1003;
export type CursorShape = 'block' | 'underline' | 'bar';
export type CharSetSlot = 0 | 1;

/** What ESC 7, CSI s, mode 1048 and mode 1049 save. */
export interface CursorState {
  row: number;
  col: number;
  fg: CellColor;
  bg: CellColor;
  attrs: CellAttrs;
  wrapPending: boolean;
  originMode: boolean;
  charSetG0: string;
  charSetG1: string;
  activeCharSet: CharSetSlot;
}

export interface ScreenOptions {
  /** Milliseconds clock; the synchronized-output time-out reads it. */
  now?: () => number;
  /**
   * Ids the table of clusters hands out (smaller only in tests, where it makes the table
   * compact after a few new clusters).
   */
  clusterCapacity?: number;
}

export const DEFAULT_MAX_SCROLLBACK = 10000;

/** What the last write left at the right edge (see `edge`). */
const EDGE_NONE = 0;
const EDGE_WRAP = 1;
const EDGE_STAY = 2;

/** A program that dies inside synchronized output must not freeze the pane for good. */
export const SYNC_OUTPUT_TIMEOUT_MS = 1000;

export interface ParkedMain {
  grid: BufferLine[];
  scrollback: RingList<BufferLine>;
  cursorRow: number;
  cursorCol: number;
  savedState: CursorState | null;
}

export abstract class ScreenState extends ScreenReader {
  rows: number;
  cols: number;
  readonly cursor: CursorPosition = { row: 0, col: 0, visible: true };
  /**
   * What the last write left at the right edge: EDGE_NONE, EDGE_WRAP (a wrap is pending) or
   * EDGE_STAY (it filled the last column with auto-wrap off, so the cursor is still on it).
   * Every cursor movement clears it through `wrapPending`.
   */
  protected edge = EDGE_NONE;
  currentUrl = '';
  savedCursor: CursorState | null = null;
  scrollTop = 0;
  scrollBottom: number;
  tabStops = new Set<number>();
  charSetG0 = 'B';
  charSetG1 = 'B';
  activeCharSet: CharSetSlot = 0;

  applicationCursorKeys = false;
  originMode = false;
  autoWrap = true;
  cursorHidden = false;
  mouseMode: MouseMode = 0;
  focusReporting = false;
  mouseSgr = false;
  bracketedPaste = false;
  insertMode = false;
  modifyOtherKeys = 0;
  cursorShape: CursorShape | null = null;
  cursorBlink: boolean | null = null;
  isAltScreen = false;

  title = '';
  cwd = '';
  onTitleChange: ((title: string) => void) | null = null;
  onCwdChange: ((cwd: string) => void) | null = null;
  onWriteBack: ((bytes: Uint8Array) => void) | null = null;
  onModeChange: (() => void) | null = null;

  promptMarkers: PromptMarker[] = [];
  readonly regions = new RegionCaches();

  /** Packed colours and attributes for new text. */
  readonly pen = new Pen();
  private syncOn = false;
  /** Set while an automatic wrap feeds a line. */
  protected wrapping = false;
  private syncSince = 0;
  protected maxScrollbackRows = DEFAULT_MAX_SCROLLBACK;
  /** The main screen while the alternate screen is shown. */
  protected parked: ParkedMain | null = null;
  /** Storage of the main screen's scrollback rows when they are copies (see ScreenEditor). */
  protected readonly scrollbackStorage = new ScrollbackStorage();
  private readonly now: () => number;
  /** Texts of multi-code-point cells, shared by every row of this screen. */
  protected readonly clusters: ClusterTable;
  private readonly links = new LinkTable();

  constructor(rows: number, cols: number, options: ScreenOptions = {}) {
    const r = Math.max(1, Math.floor(rows) || 1);
    const c = Math.max(1, Math.floor(cols) || 1);
    const clusters = new ClusterTable(options.clusterCapacity);
    super(
      Array.from({ length: r }, () => new BufferLine(c, clusters)),
      new RingList<BufferLine>(),
    );
    this.clusters = clusters;
    this.rows = r;
    this.cols = c;
    this.scrollBottom = r;
    this.now = options.now ?? Date.now;
    this.resetTabStops();
  }

  /** The last write filled the last column; the next printable character wraps first. */
  get wrapPending(): boolean {
    return this.edge === EDGE_WRAP;
  }

  set wrapPending(pending: boolean) {
    this.edge = pending ? EDGE_WRAP : EDGE_NONE;
  }

  /**
   * A write filled the last column and the cursor stayed on it: with auto-wrap a wrap is
   * pending; without, marks that follow still belong to that character.
   */
  protected reachEdge(): void {
    this.edge = this.autoWrap ? EDGE_WRAP : EDGE_STAY;
  }

  /** The last write reached the right edge and the cursor is still on what it wrote. */
  protected get cursorOnLastWrite(): boolean {
    return this.edge !== EDGE_NONE;
  }

  // ---- modes with behaviour --------------------------------------------------------------

  /** Synchronized output (mode 2026). Ends by itself SYNC_OUTPUT_TIMEOUT_MS after it began. */
  get syncRendering(): boolean {
    if (this.syncOn && this.now() - this.syncSince >= SYNC_OUTPUT_TIMEOUT_MS) {
      this.syncOn = false;
      this.dirty = true;
    }
    return this.syncOn;
  }

  set syncRendering(on: boolean) {
    if (on && !this.syncOn) this.syncSince = this.now();
    if (!on && this.syncOn) this.dirty = true;
    this.syncOn = on;
  }

  get maxScrollback(): number {
    return this.maxScrollbackRows;
  }

  set maxScrollback(limit: number) {
    this.maxScrollbackRows = Math.max(0, Math.floor(limit) || 0);
    this.trimScrollback();
    this.trimParkedScrollback();
  }

  /** Rows of the main screen's scrollback while the alternate screen is shown (else 0). */
  get parkedScrollbackLength(): number {
    return this.parked?.scrollback.length ?? 0;
  }

  /**
   * The limit holds for the main screen's scrollback while the alternate screen is shown,
   * too (a resize or a lower limit can change it there). Prompt marks follow its rows.
   */
  protected trimParkedScrollback(): void {
    const scrollback = this.parked?.scrollback;
    if (!scrollback) return;
    const excess = scrollback.length - this.maxScrollbackRows;
    if (excess <= 0) return;
    for (let i = 0; i < excess; i++) {
      const dropped = scrollback.shift();
      if (dropped !== undefined) this.scrollbackStorage.release(dropped);
    }
    if (this.promptMarkers.length > 0) {
      for (const marker of this.promptMarkers) marker.row -= excess;
      this.promptMarkers = this.promptMarkers.filter((m) => m.row >= 0);
    }
  }

  /** Colours and attributes for new text, as records. */
  get fg(): CellColor {
    return unpackColor(this.pen.fg);
  }

  get bg(): CellColor {
    return unpackColor(this.pen.bg);
  }

  get attrs(): CellAttrs {
    return unpackAttrs(this.pen.fg, this.currentUrl);
  }

  /** Removes the oldest scrollback rows past the limit (ScreenEditor). */
  protected abstract trimScrollback(): BufferLine | null;

  // ---- cursor -----------------------------------------------------------------------------

  carriageReturn(): void {
    this.cursor.col = 0;
    this.wrapPending = false;
    this.dirty = true;
  }

  /**
   * One column left, also onto the right half of a wide character: shells step back over a
   * wide character with as many backspaces as it has columns, and redraw from there.
   */
  backspace(): void {
    this.wrapPending = false;
    if (this.cursor.col > 0) this.cursor.col--;
    this.dirty = true;
  }

  tab(n = 1): void {
    this.wrapPending = false;
    const last = this.cols - 1;
    for (let i = 0; i < Math.min(n, this.cols); i++) {
      let col = this.cursor.col + 1;
      while (col < last && !this.tabStops.has(col)) col++;
      this.cursor.col = Math.min(col, last);
    }
    this.dirty = true;
  }

  tabBackward(n = 1): void {
    this.wrapPending = false;
    for (let i = 0; i < Math.min(n, this.cols); i++) {
      let col = this.cursor.col - 1;
      while (col > 0 && !this.tabStops.has(col)) col--;
      this.cursor.col = Math.max(0, col);
    }
    this.dirty = true;
  }

  setTabStop(): void {
    this.tabStops.add(this.cursor.col);
  }

  clearTabStop(mode: number): void {
    if (mode === 0) this.tabStops.delete(this.cursor.col);
    else if (mode === 3) this.tabStops.clear();
  }

  resetTabStops(): void {
    this.tabStops.clear();
    for (let col = 8; col < this.cols; col += 8) this.tabStops.add(col);
  }

  moveCursor(row: number, col: number): void {
    const top = this.originMode ? this.scrollTop : 0;
    const bottom = this.originMode ? this.scrollBottom - 1 : this.rows - 1;
    this.cursor.row = clamp(row, top, bottom);
    this.cursor.col = clamp(col, 0, this.cols - 1);
    this.wrapPending = false;
    this.dirty = true;
  }

  captureCursorState(): CursorState {
    return {
      row: this.cursor.row,
      col: this.cursor.col,
      fg: this.fg,
      bg: this.bg,
      attrs: unpackAttrs(this.pen.fg, ''),
      wrapPending: this.wrapPending,
      originMode: this.originMode,
      charSetG0: this.charSetG0,
      charSetG1: this.charSetG1,
      activeCharSet: this.activeCharSet,
    };
  }

  restoreCursorState(state: CursorState): void {
    this.cursor.row = clamp(state.row, 0, this.rows - 1);
    this.cursor.col = clamp(state.col, 0, this.cols - 1);
    this.pen.fg = (packColor(state.fg) | packAttrs(state.attrs)) >>> 0;
    this.pen.bg = packColor(state.bg);
    this.wrapPending = state.wrapPending;
    this.originMode = state.originMode;
    this.charSetG0 = state.charSetG0;
    this.charSetG1 = state.charSetG1;
    this.activeCharSet = state.activeCharSet;
    this.dirty = true;
  }

  saveCursor(): void {
    this.savedCursor = this.captureCursorState();
  }

  restoreCursor(): void {
    if (this.savedCursor) this.restoreCursorState(this.savedCursor);
  }

  setScrollRegion(top: number, bottom: number): void {
    const t = Math.max(0, top);
    const b = Math.min(bottom, this.rows);
    if (t >= b) return;
    this.scrollTop = t;
    this.scrollBottom = b;
    this.cursor.row = this.originMode ? t : 0;
    this.cursor.col = 0;
    this.wrapPending = false;
    this.dirty = true;
  }

  setCharSet(slot: CharSetSlot, name: string): void {
    if (slot === 0) this.charSetG0 = name;
    else this.charSetG1 = name;
  }

  shiftIn(): void {
    this.activeCharSet = 0;
  }

  shiftOut(): void {
    this.activeCharSet = 1;
  }

  /** Select graphic rendition with `codes[0..count)`; an empty list resets. */
  sgr(codes: ArrayLike<number>, count = codes.length): void {
    applySgr(this.pen, codes, count);
  }

  resetAttrs(): void {
    this.pen.fg = 0;
    this.pen.bg = 0;
  }

  /** OSC 8: the link of text written from now on; a refused address writes it unlinked. */
  setHyperlink(url: string): void {
    this.currentUrl = this.links.admit(url, () => this.linksInUse(), this.now());
  }

  /** Every address a cell of either screen holds, and the pen's. */
  private *linksInUse(): Iterable<string> {
    yield this.currentUrl;
    const screens = [this.grid, this.scrollback.toArray()];
    if (this.parked) screens.push(this.parked.grid, this.parked.scrollback.toArray());
    for (const lines of screens)
      for (const line of lines) if (line.urls) for (const url of line.urls) if (url) yield url;
  }
}

export function clamp(value: number, low: number, high: number): number {
  return value < low ? low : value > high ? high : value;
}

export function shiftSelection(selection: Selection | null, count: number): Selection | null {
  if (selection === null) return null;
  const startRow = selection.startRow - count;
  const endRow = selection.endRow - count;
  if (startRow < 0 && endRow < 0) return null;
  const moved: Selection = { ...selection, startRow, endRow };
  if (startRow < 0) Object.assign(moved, { startRow: 0, startCol: 0 });
  if (endRow < 0) Object.assign(moved, { endRow: 0, endCol: 0 });
  return moved;
}
