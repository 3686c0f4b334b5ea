// The state of one terminal: grid, scrollback, cursor, modes, alternate screen, viewport,
// selection, prompt marks and the row-text caches of the pane. The parser (through
// ScreenDispatch) writes it; the pane, renderer, search and run tracking read it between
// batches. Cells are stored packed (BufferLine); readers get Cell records. The class is
// built in layers: ScreenReader (reading), ScreenState (state, cursor), ScreenEditor
// (erasing, scrolling), ScreenWriter (writing text) and this one (screens, size, prompt
// marks, resets).

import { BufferLine, ScrollbackStorage } from './BufferLine';
import type { PromptMarker, PromptMarkerType } from './Cell';
import { RingList } from './RingList';
import { clamp } from './ScreenState';
import { ScreenWriter } from './ScreenWriter';
import { fitGrid, reflowRows, resizeRowCount, type RowSet } from './screenResize';

export type {
  CharSetSlot,
  CursorShape,
  CursorState,
  MouseMode,
  ScreenOptions,
} from './ScreenState';
export { DEFAULT_MAX_SCROLLBACK, SYNC_OUTPUT_TIMEOUT_MS } from './ScreenState';

export interface MemoryStats {
  gridRows: number;
  gridCols: number;
  scrollbackLines: number;
  maxScrollback: number;
  promptMarkers: number;
  estimatedKB: number;
  estimatedMB: number;
}

/** Prompt marks kept: past MAX the newest KEEP survive, so trimming is rare. */
const MAX_PROMPT_MARKERS = 1000;
const KEEP_PROMPT_MARKERS = 500;

export class TerminalScreen extends ScreenWriter {
  // ---- screens ----------------------------------------------------------------------------

  enterAltScreen(saveCursor = false): void {
    if (this.isAltScreen) return;
    this.selection = null;
    this.parked = {
      grid: this.orderedGrid(),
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
    this.gridStart = 0;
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
    // Rows are re-cut, moved back to the screen or dropped: later rows go into new storage.
    const forgotten = this.scrollbackStorage.forget();
    const oldCols = this.cols;
    const resizeSet = (set: RowSet): RowSet => {
      if (newCols !== oldCols) {
        const reflowed = reflowRows(set, oldCols, newRows, newCols, this.maxScrollbackRows);
        // Prompt marks follow their rows (in place: readers hold on to mark records).
        for (const marker of this.promptMarkers) marker.row = reflowed.rowMap[marker.row] ?? -1;
        this.promptMarkers = this.promptMarkers.filter((m) => m.row >= 0);
        return reflowed;
      }
      return resizeRowCount(set, newRows, newCols);
    };
    if (this.isAltScreen && this.parked) {
      // The shown alternate screen is cut or padded; the parked main screen is re-wrapped
      // like a shown one, so leaving the full-screen program shows the shell's text intact.
      const parked = this.parked;
      const main = resizeSet({
        grid: parked.grid,
        scrollback: parked.scrollback,
        cursorRow: parked.cursorRow,
        cursorCol: parked.cursorCol,
      });
      parked.grid = main.grid;
      parked.scrollback = main.scrollback;
      this.trimParkedScrollback();
      parked.cursorRow = main.cursorRow;
      parked.cursorCol = main.cursorCol;
      if (parked.savedState) {
        parked.savedState.row = main.cursorRow;
        parked.savedState.col = main.cursorCol;
      }
      this.grid = fitGrid(this.orderedGrid(), newRows, newCols);
      for (const line of this.grid) line.wrapped = false;
    } else {
      const next = resizeSet({
        grid: this.orderedGrid(),
        scrollback: this.scrollback,
        cursorRow: this.cursor.row,
        cursorCol: this.cursor.col,
      });
      this.grid = next.grid;
      this.scrollback = next.scrollback;
      this.cursor.row = next.cursorRow;
      this.cursor.col = next.cursorCol;
    }
    this.rows = newRows;
    this.cols = newCols;
    this.trimScrollback();
    ScrollbackStorage.moveOut(forgotten, this.grid, ...(this.parked ? [this.parked.grid] : []));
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
    if (this.cwd !== '') marker.cwd = this.cwd;
    this.promptMarkers.push(marker);
    if (this.promptMarkers.length > MAX_PROMPT_MARKERS)
      this.promptMarkers = this.promptMarkers.slice(-KEEP_PROMPT_MARKERS);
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
    for (let i = 0; i < this.scrollback.length; i++)
      cells += (this.scrollback.get(i) as BufferLine).length;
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
