// The state of one terminal: grid, scrollback, cursor, modes, alternate screen, viewport,
// selection, prompt marks and the row-text caches of the pane. The parser (through
// ScreenDispatch) writes it; the pane, renderer, search and run tracking read it between
// batches. Cells are stored packed (BufferLine); readers get Cell records.

import {
  BufferLine,
  CLUSTER_FLAG,
  CODE_POINT_MASK,
  CONTINUATION_CONTENT,
  DEFAULT_CONTENT,
  URL_FLAG,
  WIDTH_SHIFT,
  WORDS_PER_CELL,
  packAttrs,
  packColor,
  unpackAttrs,
  unpackColor,
  widthOf,
} from './BufferLine';
import type { Cell, CellAttrs, CellColor, CellRow, CursorPosition, PromptMarker, PromptMarkerType, Selection } from './Cell';
import { addEmojiPresentation, codePointWidth } from './cellWidth';
import { LINE_DRAWING_CODE_POINTS } from './lineDrawing';
import { ClusterTable } from './ClusterTable';
import { RegionCaches } from './RegionCaches';
import { RingList } from './RingList';
import { ScreenReader } from './ScreenReader';
import { fitGrid, reflowRows, resizeRowCount, trimForScrollback, type RowSet } from './screenResize';
import { applySgr, type Pen } from './sgr';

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

export interface MemoryStats {
  gridRows: number;
  gridCols: number;
  scrollbackLines: number;
  maxScrollback: number;
  promptMarkers: number;
  estimatedKB: number;
  estimatedMB: number;
}

export interface ScreenOptions {
  /** Milliseconds clock; the synchronized-output time-out reads it. */
  now?: () => number;
}

export const DEFAULT_MAX_SCROLLBACK = 10000;
/** A program that dies inside synchronized output must not freeze the pane for good. */
export const SYNC_OUTPUT_TIMEOUT_MS = 1000;
/** Prompt marks kept: past MAX the newest KEEP survive, so trimming is rare. */
const MAX_PROMPT_MARKERS = 1000;
const KEEP_PROMPT_MARKERS = 500;

interface ParkedMain {
  grid: BufferLine[];
  scrollback: RingList<BufferLine>;
  cursorRow: number;
  cursorCol: number;
  savedState: CursorState | null;
}

export class TerminalScreen extends ScreenReader {
  rows: number;
  cols: number;
  readonly cursor: CursorPosition = { row: 0, col: 0, visible: true };
  wrapPending = false;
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
  readonly pen: Pen = { fg: 0, bg: 0 };
  private syncOn = false;
  /** Set while an automatic wrap feeds a line. */
  private wrapping = false;
  private syncSince = 0;
  private maxScrollbackRows = DEFAULT_MAX_SCROLLBACK;
  private parked: ParkedMain | null = null;
  private readonly now: () => number;
  /** Texts of multi-code-point cells, shared by every row of this screen. */
  private readonly clusters: ClusterTable;

  constructor(rows: number, cols: number, options: ScreenOptions = {}) {
    const r = Math.max(1, Math.floor(rows) || 1);
    const c = Math.max(1, Math.floor(cols) || 1);
    const clusters = new ClusterTable();
    super(Array.from({ length: r }, () => new BufferLine(c, clusters)), new RingList<BufferLine>());
    this.clusters = clusters;
    this.rows = r;
    this.cols = c;
    this.scrollBottom = r;
    this.now = options.now ?? Date.now;
    this.resetTabStops();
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

  // ---- writing ----------------------------------------------------------------------------

  /** Writes one grapheme cluster at the cursor. */
  writeChar(text: string): void {
    const mapped = addEmojiPresentation(this.mapChar(text));
    const cp = mapped.codePointAt(0) ?? 0x20;
    if (mapped.length === (cp > 0xffff ? 2 : 1)) {
      const width = codePointWidth(cp);
      if (width === 0) this.appendZeroWidth(mapped);
      else this.put(cp | (width << WIDTH_SHIFT), width, false);
      return;
    }
    this.writeClusterId(this.clusters.intern(mapped), mapped);
  }

  /**
   * Writes code points [from, to) as one cluster of several code points. Same effect as
   * `writeChar` with their text; a cluster seen before is not built or measured again.
   */
  writeCluster(cps: ArrayLike<number>, from: number, to: number): void {
    const base = cps[from] as number;
    if (base >= 0x60 && base <= 0x7e && this.activeSetIsLineDrawing()) {
      let text = '';
      for (let k = from; k < to; k++) text += String.fromCodePoint(cps[k] as number);
      this.writeChar(text);
      return;
    }
    this.writeClusterId(this.clusters.internCodePoints(cps, from, to), null);
  }

  private writeClusterId(id: number, text: string | null): void {
    const width = this.clusters.width(id);
    if (width === 0) this.appendZeroWidth(text ?? this.clusters.text(id));
    else this.put(CLUSTER_FLAG | (width << WIDTH_SHIFT) | id, width, width === 2 && this.clusters.isEmoji(id));
  }

  /**
   * Writes one code point known to be a whole cluster of the given width that is neither an
   * emoji nor zero-width. Same effect as `writeChar` with its text.
   */
  writeCodePoint(cp: number, width: 1 | 2): void {
    const mapped = this.activeSetIsLineDrawing() && cp >= 0x60 && cp <= 0x7e ? (LINE_DRAWING_CODE_POINTS[cp - 0x60] as number) : cp;
    this.put(mapped | (width << WIDTH_SHIFT), width, false);
  }

  /**
   * Writes code points that each form a cluster of their own (see `simpleWidth`). Same effect
   * as `writeChar` per code point; whole stretches that fit on the row are stored at once.
   */
  writeCodePointRun(cps: Uint32Array, start: number, end: number): void {
    const cols = this.cols;
    const fg = this.pen.fg;
    const bg = this.pen.bg;
    const url = this.currentUrl;
    const urlFlag = url === '' ? 0 : URL_FLAG;
    const lineDrawing = this.activeSetIsLineDrawing();
    let i = start;
    while (i < end) {
      let cp = cps[i] as number;
      // In the simple set everything from U+3000 on is wide and everything below is narrow.
      let width: 1 | 2 = cp >= 0x3000 ? 2 : 1;
      if (lineDrawing && cp >= 0x60 && cp <= 0x7e) cp = LINE_DRAWING_CODE_POINTS[cp - 0x60] as number;
      // Wrapping, a wide character at the last column, insert mode and no auto-wrap at the
      // edge take the general path, one character at a time.
      if (this.wrapPending || this.insertMode || this.cursor.col + width > cols - (this.autoWrap ? 0 : 1)) {
        this.put(cp | (width << WIDTH_SHIFT), width, false);
        i++;
        continue;
      }
      const line = this.grid[this.cursor.row] as BufferLine;
      const data = line.data;
      let col = this.cursor.col;
      if (col > 0 && widthOf(data[(col - 1) * WORDS_PER_CELL] as number) === 2) line.setSpace(col - 1);
      let last = col;
      while (true) {
        const at = col * WORDS_PER_CELL;
        data[at] = cp | (width << WIDTH_SHIFT) | urlFlag;
        data[at + 1] = fg;
        data[at + 2] = bg;
        if (width === 2) {
          data[at + 3] = CONTINUATION_CONTENT | urlFlag;
          data[at + 4] = fg;
          data[at + 5] = bg;
        }
        if (urlFlag !== 0) for (let c = col; c < col + width; c++) (line.urls ??= [])[c] = url;
        last = col;
        col += width;
        i++;
        if (i >= end || col >= cols) break;
        cp = cps[i] as number;
        width = cp >= 0x3000 ? 2 : 1;
        if (col + width > cols) break;
        if (lineDrawing && cp >= 0x60 && cp <= 0x7e) cp = LINE_DRAWING_CODE_POINTS[cp - 0x60] as number;
      }
      // Only a right half just after the stretch can have lost its left half.
      if (col < cols && widthOf(data[col * WORDS_PER_CELL] as number) === 0) line.setDefault(col);
      if (col > line.used) line.used = col;
      if (col >= cols) {
        this.cursor.col = last;
        this.wrapPending = this.autoWrap;
      } else this.cursor.col = col;
    }
    this.dirty = true;
  }

  /**
   * Writes printable ASCII bytes [start, end), one cell each. Same effect as `writeChar` per
   * byte, without building strings.
   */
  writeAsciiRun(bytes: Uint8Array, start: number, end: number): void {
    if (this.insertMode) {
      for (let i = start; i < end; i++) this.writeCodePoint(bytes[i] as number, 1);
      return;
    }
    const lineDrawing = this.activeSetIsLineDrawing();
    const cols = this.cols;
    const fg = this.pen.fg;
    const bg = this.pen.bg;
    const url = this.currentUrl;
    const content = (1 << WIDTH_SHIFT) | (url === '' ? 0 : URL_FLAG);
    let i = start;
    while (i < end) {
      if (this.wrapPending) this.wrapToNextRow();
      const line = this.grid[this.cursor.row] as BufferLine;
      const data = line.data;
      let col = this.cursor.col;
      // With auto-wrap off, every character past the edge lands on the last column: only
      // the last of them stays.
      if (!this.autoWrap && col === cols - 1 && end - i > 1) i = end - 1;
      const n = Math.min(end - i, cols - col);
      if (col > 0 && widthOf(data[(col - 1) * WORDS_PER_CELL] as number) === 2) line.setSpace(col - 1);
      for (let at = col * WORDS_PER_CELL, stop = i + n; i < stop; i++, at += WORDS_PER_CELL) {
        let cp = bytes[i] as number;
        if (lineDrawing && cp >= 0x60 && cp <= 0x7e) cp = LINE_DRAWING_CODE_POINTS[cp - 0x60] as number;
        data[at] = cp | content;
        data[at + 1] = fg;
        data[at + 2] = bg;
      }
      if (url !== '') for (let c = col; c < col + n; c++) (line.urls ??= [])[c] = url;
      // Cells in between were all overwritten; only a right half just after the run is left
      // without its left half.
      col += n;
      if (col < cols && widthOf(data[col * WORDS_PER_CELL] as number) === 0) line.setDefault(col);
      if (col > line.used) line.used = col;
      if (col >= cols) {
        this.cursor.col = cols - 1;
        this.wrapPending = this.autoWrap;
      } else this.cursor.col = col;
    }
    this.dirty = true;
  }

  private activeSetIsLineDrawing(): boolean {
    return (this.activeCharSet === 0 ? this.charSetG0 : this.charSetG1) === '0';
  }

  private appendZeroWidth(text: string): void {
    const line = this.grid[this.cursor.row] as BufferLine;
    let target = this.cursor.col;
    if (!this.wrapPending && target > 0) target--;
    if (line.widthAt(target) === 0 && target > 0) target--;
    const existing = line.charAt(target);
    const addition = existing.endsWith('\uFE0F') && text.startsWith('\uFE0F') ? text.slice(1) : text;
    if (addition === '') return;
    const content = line.content(target);
    if (this.clusters.needsCompaction) this.compactClusters();
    const id = this.clusters.intern(existing + addition);
    line.set(
      target,
      CLUSTER_FLAG | (widthOf(content) << WIDTH_SHIFT) | (content & URL_FLAG) | id,
      line.fgWord(target),
      line.bgWord(target),
      line.urlAt(target),
    );
    this.dirty = true;
  }

  /** Stores a character of `width` at the cursor (steps of writeChar after measuring). */
  private put(content: number, width: 1 | 2, emoji: boolean): void {
    const cols = this.cols;
    if (this.wrapPending) this.wrapToNextRow();
    let col = this.cursor.col;
    let line = this.grid[this.cursor.row] as BufferLine;
    if (width === 2) {
      // An emoji the shell redraws over its own earlier copy: keep the cell, move on.
      if (emoji && !this.isAltScreen && col + 1 < cols) {
        const here = line.charAt(col);
        const text = this.clusters.text(content & CODE_POINT_MASK);
        if ((here === ' ' || here === '') && line.widthAt(col + 1) === 2 && line.charAt(col + 1) === text) {
          this.cursor.col = Math.min(col + 2, cols - 1);
          if (col + 2 >= cols) this.wrapPending = this.autoWrap;
          this.dirty = true;
          return;
        }
      }
      if (col === cols - 1 && this.autoWrap) {
        if (line.widthAt(col) === 0 && col > 0 && line.widthAt(col - 1) === 2) line.setSpace(col - 1);
        line.setSpace(col);
        col = 0;
        this.wrapToNextRow();
        line = this.grid[this.cursor.row] as BufferLine;
      }
    }
    if (this.insertMode) {
      line.moveCells(col, col + width, cols - col - width);
      for (let c = col; c < Math.min(cols, col + width); c++) line.setDefault(c);
    }
    if (col > 0 && line.widthAt(col - 1) === 2) line.setSpace(col - 1);
    if (line.widthAt(col) === 2 && col + 1 < cols) line.setDefault(col + 1);
    if (width === 2 && col + 2 < cols && line.widthAt(col + 1) === 2) line.setDefault(col + 2);
    const url = this.currentUrl;
    const urlFlag = url === '' ? 0 : URL_FLAG;
    line.set(col, content | urlFlag, this.pen.fg, this.pen.bg, url);
    if (width === 2 && col + 1 < cols) line.set(col + 1, CONTINUATION_CONTENT | urlFlag, this.pen.fg, this.pen.bg, url);
    if (col + width < cols && line.widthAt(col + width) === 0) line.setDefault(col + width);
    this.advance(col, width);
    if (this.clusters.needsCompaction) this.compactClusters();
    this.dirty = true;
  }

  /** Drops cluster texts that no cell of either screen uses any more. */
  private compactClusters(): void {
    const lines: BufferLine[] = [...this.grid, ...this.scrollback.toArray()];
    if (this.parked) lines.push(...this.parked.grid, ...this.parked.scrollback.toArray());
    this.clusters.compact((remap) => {
      for (const line of lines) {
        const data = line.data;
        for (let i = 0, end = Math.min(line.used, line.capacity) * WORDS_PER_CELL; i < end; i += WORDS_PER_CELL) {
          const content = data[i] as number;
          if (content & CLUSTER_FLAG) data[i] = ((content & ~CODE_POINT_MASK) | remap(content & CODE_POINT_MASK)) >>> 0;
        }
      }
    });
  }

  /** Automatic wrap: column 0 of the next row, which continues this one. */
  private wrapToNextRow(): void {
    this.wrapPending = false;
    this.cursor.col = 0;
    this.wrapping = true;
    this.linefeed();
    this.wrapping = false;
    (this.grid[this.cursor.row] as BufferLine).wrapped = true;
  }

  /** After a write at `col`: at the right edge the cursor stays and a wrap is pending. */
  private advance(col: number, width: number): void {
    if (col + width >= this.cols) {
      this.cursor.col = col;
      this.wrapPending = this.autoWrap;
    } else this.cursor.col = col + width;
  }

  /**
   * DEC special graphics (designated as "0") maps U+0060..U+007E to line-drawing characters;
   * in a cluster the base is mapped and its marks kept, as when they arrive one by one.
   */
  mapChar(text: string): string {
    if (!this.activeSetIsLineDrawing()) return text;
    const cp = text.charCodeAt(0);
    if (!(cp >= 0x60 && cp <= 0x7e)) return text;
    return String.fromCodePoint(LINE_DRAWING_CODE_POINTS[cp - 0x60] as number) + text.slice(1);
  }

  // ---- cursor -----------------------------------------------------------------------------

  linefeed(): void {
    this.wrapPending = false;
    const row = this.cursor.row;
    // Only a line feed on the bottom margin scrolls; below the region the cursor just moves down.
    if (row === this.scrollBottom - 1) this.scrollUpAtRegion(this.scrollTop, this.scrollBottom);
    else if (row < this.rows - 1) this.cursor.row = row + 1;
    this.dirty = true;
  }

  reverseIndex(): void {
    this.wrapPending = false;
    if (this.cursor.row === this.scrollTop) this.scrollDownAtRegion(this.scrollTop, this.scrollBottom);
    else if (this.cursor.row > 0) this.cursor.row--;
    this.dirty = true;
  }

  carriageReturn(): void {
    this.cursor.col = 0;
    this.wrapPending = false;
  }

  backspace(): void {
    this.wrapPending = false;
    if (this.cursor.col > 0) this.cursor.col--;
    const line = this.grid[this.cursor.row] as BufferLine;
    if (this.cursor.col > 0 && line.widthAt(this.cursor.col) === 0) this.cursor.col--;
  }

  tab(n = 1): void {
    this.wrapPending = false;
    const last = this.cols - 1;
    for (let i = 0; i < Math.min(n, this.cols); i++) {
      let col = this.cursor.col + 1;
      while (col < last && !this.tabStops.has(col)) col++;
      this.cursor.col = Math.min(col, last);
    }
  }

  tabBackward(n = 1): void {
    this.wrapPending = false;
    for (let i = 0; i < Math.min(n, this.cols); i++) {
      let col = this.cursor.col - 1;
      while (col > 0 && !this.tabStops.has(col)) col--;
      this.cursor.col = Math.max(0, col);
    }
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

  setHyperlink(url: string): void {
    this.currentUrl = url;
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
    const line = this.grid[this.cursor.row] as BufferLine;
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
      (this.grid[row] as BufferLine).wrapped = false;
      this.blankRows(row + 1, this.rows);
    } else if (mode === 1) {
      this.blankRows(0, row);
      (this.grid[row] as BufferLine).wrapped = false;
      this.eraseInLine(1);
    } else if (mode === 2 || mode === 3) {
      this.blankRows(0, this.rows);
    }
    this.dirty = true;
  }

  private blankRows(from: number, to: number): void {
    for (let r = from; r < to; r++) {
      const line = this.grid[r] as BufferLine;
      this.eraseCells(line, 0, this.cols);
      line.wrapped = false;
    }
  }

  eraseCharacters(n: number): void {
    this.wrapPending = false;
    const line = this.grid[this.cursor.row] as BufferLine;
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
    const line = this.grid[this.cursor.row] as BufferLine;
    const c = this.cursor.col;
    const k = Math.min(Math.max(1, n), this.cols - c);
    if (c > 0 && line.widthAt(c) === 0) line.setDefault(c - 1);
    if (c + k < this.cols && line.widthAt(c + k) === 0) line.setDefault(c + k);
    line.moveCells(c + k, c, this.cols - c - k);
    for (let col = this.cols - k; col < this.cols; col++) line.setDefault(col);
    this.dirty = true;
  }

  /** CSI @: inserts default cells at the cursor; cells pushed past the right edge are lost. */
  insertCharacters(n: number): void {
    this.wrapPending = false;
    const line = this.grid[this.cursor.row] as BufferLine;
    const c = this.cursor.col;
    const k = Math.min(Math.max(1, n), this.cols - c);
    if (c > 0 && line.widthAt(c) === 0) line.setDefault(c - 1);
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
    const removed = insert ? this.grid.splice(this.scrollBottom - k, k) : this.grid.splice(r, k);
    for (const line of removed) line.reset(this.cols, this.pen.bg);
    this.grid.splice(insert ? r : this.scrollBottom - k, 0, ...removed);
    this.dirty = true;
  }

  scrollUpAtRegion(top: number, bottom: number): void {
    let line = this.grid[top] as BufferLine;
    if (top === 0 && !this.isAltScreen) {
      // A row that the next one continues keeps its trailing blanks: they are part of the line.
      // When the cursor's own row leaves by a wrap, the new row continues it.
      if (!(this.wrapping && this.cursor.row === 0)) trimForScrollback(line, 0, this.grid);
      this.scrollback.push(line);
      if (this.viewportOffset > 0) this.viewportOffset++;
      else this.viewportPixelOffset = 0;
      const dropped = this.trimScrollback();
      line = dropped !== null && dropped.capacity >= this.cols ? dropped : new BufferLine(this.cols, this.clusters);
    }
    line.reset(this.cols, this.pen.bg);
    if (top === 0 && bottom === this.grid.length) {
      // Whole screen: shift and push move the row references without a loop.
      this.grid.shift();
      this.grid.push(line);
    } else {
      for (let r = top; r < bottom - 1; r++) this.grid[r] = this.grid[r + 1] as BufferLine;
      this.grid[bottom - 1] = line;
    }
    this.dirty = true;
  }

  scrollDownAtRegion(top: number, bottom: number): void {
    const line = this.grid[bottom - 1] as BufferLine;
    for (let r = bottom - 1; r > top; r--) this.grid[r] = this.grid[r - 1] as BufferLine;
    line.reset(this.cols, this.pen.bg);
    this.grid[top] = line;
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
  private trimScrollback(): BufferLine | null {
    const excess = this.scrollback.length - this.maxScrollbackRows;
    if (excess <= 0) return null;
    let dropped: BufferLine | null = null;
    for (let i = 0; i < excess; i++) dropped = this.scrollback.shift() ?? null;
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
    this.selection = shiftSelection(this.selection, count);
    if (this.searchMatches) {
      this.searchMatches = this.searchMatches.map((m) => shiftSelection(m, count)).filter((m): m is Selection => m !== null);
    }
  }

  clearScreen(): void {
    this.scrollback.clear();
    this.promptMarkers = [];
    this.viewportOffset = 0;
    this.viewportPixelOffset = 0;
    for (const line of this.grid) line.reset(this.cols);
    this.cursor.row = 0;
    this.cursor.col = 0;
    this.wrapPending = false;
    this.dirty = true;
  }

  // ---- screens ----------------------------------------------------------------------------

  enterAltScreen(saveCursor = false): void {
    if (this.isAltScreen) return;
    this.selection = null;
    this.parked = {
      grid: this.grid,
      scrollback: this.scrollback,
      cursorRow: this.cursor.row,
      cursorCol: this.cursor.col,
      savedState: saveCursor ? this.captureCursorState() : null,
    };
    this.grid = Array.from({ length: this.rows }, () => new BufferLine(this.cols, this.clusters));
    this.scrollback = new RingList<BufferLine>();
    this.isAltScreen = true;
    this.cursor.row = 0;
    this.cursor.col = 0;
    this.wrapPending = false;
    this.scrollTop = 0;
    this.scrollBottom = this.rows;
    this.viewportOffset = 0;
    this.viewportPixelOffset = 0;
    this.dirty = true;
  }

  exitAltScreen(restoreCursor = false): void {
    const parked = this.parked;
    if (!this.isAltScreen || parked === null) return;
    this.selection = null;
    this.grid = parked.grid;
    this.scrollback = parked.scrollback;
    this.parked = null;
    this.isAltScreen = false;
    if (restoreCursor && parked.savedState) this.restoreCursorState(parked.savedState);
    else {
      this.cursor.row = clamp(parked.cursorRow, 0, this.rows - 1);
      this.cursor.col = clamp(parked.cursorCol, 0, this.cols - 1);
    }
    this.wrapPending = false;
    this.scrollTop = 0;
    this.scrollBottom = this.rows;
    this.viewportOffset = 0;
    this.viewportPixelOffset = 0;
    this.syncRendering = false;
    this.mouseMode = 0;
    this.mouseSgr = false;
    this.focusReporting = false;
    this.dirty = true;
  }

  // ---- size -------------------------------------------------------------------------------

  resize(rows: number, cols: number): void {
    const newRows = Math.max(1, Math.floor(rows) || 1);
    const newCols = Math.max(1, Math.floor(cols) || 1);
    if (newRows === this.rows && newCols === this.cols) return;
    this.regions.clearCommandRegions();
    this.regions.clearMarkdownRegions();
    const oldCols = this.cols;
    const resizeSet = (set: RowSet): RowSet => {
      if (newCols !== oldCols) {
        this.promptMarkers = [];
        return reflowRows(set, oldCols, newRows, newCols);
      }
      return resizeRowCount(set, newRows, newCols);
    };
    if (this.isAltScreen && this.parked) {
      // The shown alternate screen is cut or padded; the parked main screen is re-wrapped
      // like a shown one, so leaving the full-screen program shows the shell's text intact.
      const parked = this.parked;
      const main = resizeSet({ grid: parked.grid, scrollback: parked.scrollback, cursorRow: parked.cursorRow, cursorCol: parked.cursorCol });
      parked.grid = main.grid;
      parked.scrollback = main.scrollback;
      parked.cursorRow = main.cursorRow;
      parked.cursorCol = main.cursorCol;
      if (parked.savedState) {
        parked.savedState.row = main.cursorRow;
        parked.savedState.col = main.cursorCol;
      }
      this.grid = fitGrid(this.grid, newRows, newCols);
      for (const line of this.grid) line.wrapped = false;
    } else {
      const next = resizeSet({ grid: this.grid, scrollback: this.scrollback, cursorRow: this.cursor.row, cursorCol: this.cursor.col });
      this.grid = next.grid;
      this.scrollback = next.scrollback;
      this.cursor.row = next.cursorRow;
      this.cursor.col = next.cursorCol;
    }
    this.rows = newRows;
    this.cols = newCols;
    this.trimScrollback();
    this.cursor.row = clamp(this.cursor.row, 0, newRows - 1);
    this.cursor.col = clamp(this.cursor.col, 0, newCols - 1);
    this.scrollTop = 0;
    this.scrollBottom = newRows;
    this.wrapPending = false;
    this.viewportOffset = 0;
    this.viewportPixelOffset = 0;
    this.selection = null;
    this.resetTabStops();
    this.dirty = true;
  }

  // ---- prompt marks -----------------------------------------------------------------------

  addPromptMarker(type: PromptMarkerType, exitCode?: number): void {
    const marker: PromptMarker = { row: this.cursor.row + this.scrollback.length, type };
    if (exitCode !== undefined) marker.exitCode = exitCode;
    this.promptMarkers.push(marker);
    if (this.promptMarkers.length > MAX_PROMPT_MARKERS) this.promptMarkers = this.promptMarkers.slice(-KEEP_PROMPT_MARKERS);
  }

  isAtPrompt(): boolean {
    if (this.isAltScreen || this.viewportOffset > 0) return false;
    const last = this.promptMarkers[this.promptMarkers.length - 1];
    return last !== undefined && (last.type === 'A' || last.type === 'B');
  }

  // ---- resets -----------------------------------------------------------------------------

  /** DECSTR (CSI ! p): modes and rendition to their defaults; the text stays. */
  softReset(): void {
    this.cursorHidden = false;
    this.insertMode = false;
    this.originMode = false;
    this.autoWrap = true;
    this.applicationCursorKeys = false;
    this.scrollTop = 0;
    this.scrollBottom = this.rows;
    this.charSetG0 = 'B';
    this.charSetG1 = 'B';
    this.activeCharSet = 0;
    this.resetAttrs();
    this.currentUrl = '';
    this.wrapPending = false;
    this.savedCursor = null;
    this.dirty = true;
    this.onModeChange?.();
  }

  /** RIS (ESC c): back to the main screen, cleared, with every mode at its default. The scrollback stays. */
  fullReset(): void {
    this.exitAltScreen(false);
    this.softReset();
    this.mouseMode = 0;
    this.mouseSgr = false;
    this.focusReporting = false;
    this.bracketedPaste = false;
    this.syncRendering = false;
    this.modifyOtherKeys = 0;
    this.cursorShape = null;
    this.cursorBlink = null;
    this.resetTabStops();
    for (const line of this.grid) line.reset(this.cols);
    this.cursor.row = 0;
    this.cursor.col = 0;
    this.viewportOffset = 0;
    this.viewportPixelOffset = 0;
    this.onModeChange?.();
  }

  getMemoryStats(): MemoryStats {
    let cells = this.rows * this.cols;
    for (let i = 0; i < this.scrollback.length; i++) cells += (this.scrollback.get(i) as BufferLine).length;
    // Estimated at 160 bytes per cell, what a cell record with its colour objects costs.
    const bytes = cells * 160;
    return {
      gridRows: this.rows,
      gridCols: this.cols,
      scrollbackLines: this.scrollback.length,
      maxScrollback: this.maxScrollbackRows,
      promptMarkers: this.promptMarkers.length,
      estimatedKB: Math.round(bytes / 1024),
      estimatedMB: Math.round((bytes / (1024 * 1024)) * 10) / 10,
    };
  }
}

function clamp(value: number, low: number, high: number): number {
  return value < low ? low : value > high ? high : value;
}

function shiftSelection(selection: Selection | null, count: number): Selection | null {
  if (selection === null) return null;
  const startRow = selection.startRow - count;
  const endRow = selection.endRow - count;
  if (startRow < 0 && endRow < 0) return null;
  const moved: Selection = { ...selection, startRow, endRow };
  if (startRow < 0) Object.assign(moved, { startRow: 0, startCol: 0 });
  if (endRow < 0) Object.assign(moved, { endRow: 0, endCol: 0 });
  return moved;
}
