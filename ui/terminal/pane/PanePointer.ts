// The primary pointer button over a terminal pane: selecting text (drag, double-click for a
// word, Shift+click to extend), scrolling while a drag leaves the canvas, and reporting
// presses, releases and motion to a program that asked for mouse reports.

import type { Selection } from '../core/Cell';
import type { TerminalScreen } from '../core/TerminalScreen';
import { encodeMouseReport } from '../core/encodeMouseReport';
import type { PaneScheduler } from './PaneScheduler';

/** A press moves this many CSS pixels before it counts as a drag. */
export const DRAG_SLOP_PX = 3;
/** While a drag is above or below the canvas the view scrolls this many rows ... */
export const AUTO_SCROLL_ROWS = 3;
/** ... this often. */
export const AUTO_SCROLL_MS = 50;

const PRIMARY = 0;
const MOTION_HELD = 32;
const MOTION_NONE = 35;

export interface PanePointerEvent {
  pointerId: number;
  button: number;
  /** Buttons held, as a bit mask (1 is the primary button). */
  buttons: number;
  /** Position relative to the canvas's top-left corner, CSS pixels. */
  x: number;
  y: number;
  shiftKey: boolean;
  /** Clicks in quick succession at this spot (2 for a double click). */
  detail: number;
  preventDefault(): void;
}

export interface PointerPane {
  readonly screen: TerminalScreen;
  /** The cell under a point of the canvas (clamped to the grid), or null without a view. */
  cellAt(x: number, y: number): { row: number; col: number } | null;
  canvasHeight(): number;
  writeToPty(bytes: Uint8Array): void;
  render(): void;
  focusInput(): void;
  capture(pointerId: number): void;
  release(pointerId: number): void;
}

interface DragStart {
  x: number;
  y: number;
  bufferRow: number;
  col: number;
}

interface Press {
  pointerId: number;
  row: number;
  col: number;
}

const isWordChar = (char: string) => /^[A-Za-z0-9_]$/.test(char);

export class PanePointer {
  /** The last selection the pane made, for Shift+click after the selection was dropped. */
  lastSelection: Selection | null = null;
  private dragStart: DragStart | null = null;
  private selecting = false;
  private press: Press | null = null;
  private autoScroll: { timer: number; direction: 1 | -1 } | null = null;

  constructor(
    private readonly pane: PointerPane,
    private readonly scheduler: PaneScheduler,
  ) {}

  down(event: PanePointerEvent): void {
    if (event.button !== PRIMARY) return;
    const cell = this.pane.cellAt(event.x, event.y);
    if (!cell) return;
    const screen = this.pane.screen;
    event.preventDefault();
    if (event.detail === 2) {
      this.select(this.wordAround(cell.row, cell.col));
      return;
    }
    const reporting = screen.mouseMode !== 0 && !event.shiftKey;
    if (reporting) {
      this.report(PRIMARY, cell, false);
      this.press = { pointerId: event.pointerId, ...cell };
    }
    const bufferRow = screen.screenToBuffer(cell.row);
    if (event.shiftKey) {
      this.dragStart = null;
      this.press = null;
      const anchor = screen.selection ?? this.lastSelection;
      const [startRow, startCol] = anchor
        ? [anchor.startRow, anchor.startCol]
        : [screen.screenToBuffer(screen.cursor.row), screen.cursor.col];
      this.select({ startRow, startCol, endRow: bufferRow, endCol: cell.col });
      this.selecting = true;
      this.pane.capture(event.pointerId);
      return;
    }
    if (screen.selection !== null) {
      screen.selection = null;
      screen.dirty = true;
      this.pane.render();
    }
    this.selecting = false;
    this.dragStart = { x: event.x, y: event.y, bufferRow, col: cell.col };
    this.pane.capture(event.pointerId);
  }

  move(event: PanePointerEvent): void {
    const screen = this.pane.screen;
    const primaryHeld = (event.buttons & 1) !== 0;
    const cell = this.pane.cellAt(event.x, event.y);
    const start = this.dragStart;
    if (!this.selecting && start && primaryHeld && cell) {
      const moved =
        Math.abs(event.x - start.x) > DRAG_SLOP_PX || Math.abs(event.y - start.y) > DRAG_SLOP_PX;
      const bufferRow = screen.screenToBuffer(cell.row);
      if (moved || bufferRow !== start.bufferRow || cell.col !== start.col) {
        this.selecting = true;
        if (this.press?.pointerId === event.pointerId) {
          this.report(PRIMARY, cell, true);
          this.press = null;
        }
        this.select({
          startRow: start.bufferRow,
          startCol: start.col,
          endRow: bufferRow,
          endCol: cell.col,
        });
      }
    }
    if (this.selecting && screen.selection) {
      event.preventDefault();
      if (event.y < 0) this.startAutoScroll(1);
      else if (event.y > this.pane.canvasHeight()) this.startAutoScroll(-1);
      else {
        this.stopAutoScroll();
        if (cell) this.moveSelectionEnd(screen.screenToBuffer(cell.row), cell.col);
      }
    }
    if (event.buttons === 0) {
      this.dragStart = null;
      this.press = null;
    }
    if (screen.mouseMode !== 0 && !event.shiftKey && cell) {
      if (screen.mouseMode === 1003 || (screen.mouseMode === 1002 && event.buttons !== 0))
        this.report(event.buttons !== 0 ? MOTION_HELD : MOTION_NONE, cell, false);
    }
  }

  up(event: PanePointerEvent): void {
    const screen = this.pane.screen;
    if (screen.mouseMode !== 0 && !event.shiftKey) {
      const press = this.press;
      if (press?.pointerId === event.pointerId)
        this.report(PRIMARY, this.pane.cellAt(event.x, event.y) ?? press, true);
    }
    this.pane.release(event.pointerId);
    this.endTracking();
    this.pane.focusInput();
  }

  /** Pointer cancelled or capture lost: a reported press is released where it began. */
  cancel(event: Pick<PanePointerEvent, 'pointerId'>): void {
    const press = this.press;
    if (press?.pointerId === event.pointerId) this.report(PRIMARY, press, true);
    this.pane.release(event.pointerId);
    this.endTracking();
    this.pane.focusInput();
  }

  /** Forgets the drag in progress (also when the window loses focus). */
  endTracking(): void {
    this.stopAutoScroll();
    this.selecting = false;
    this.dragStart = null;
    this.press = null;
  }

  private select(selection: Selection): void {
    const screen = this.pane.screen;
    screen.selection = selection;
    screen.dirty = true;
    this.lastSelection = { ...selection };
    this.pane.render();
  }

  private moveSelectionEnd(endRow: number, endCol: number): void {
    const current = this.pane.screen.selection;
    if (!current || (current.endRow === endRow && current.endCol === endCol)) return;
    this.select({ ...current, endRow, endCol });
  }

  /** The selection end follows the edge the pointer left by, while the view scrolls. */
  private startAutoScroll(direction: 1 | -1): void {
    this.followEdge(direction);
    if (this.autoScroll?.direction === direction) return;
    this.stopAutoScroll();
    const tick = () => {
      if (!this.selecting) {
        this.autoScroll = null;
        return;
      }
      this.pane.screen.scrollViewport(direction * AUTO_SCROLL_ROWS);
      this.followEdge(direction);
      this.autoScroll = { timer: this.scheduler.setTimer(tick, AUTO_SCROLL_MS), direction };
    };
    this.autoScroll = { timer: this.scheduler.setTimer(tick, AUTO_SCROLL_MS), direction };
  }

  private followEdge(direction: 1 | -1): void {
    const screen = this.pane.screen;
    if (direction === 1) this.moveSelectionEnd(screen.screenToBuffer(0), 0);
    else this.moveSelectionEnd(screen.screenToBuffer(screen.rows - 1), screen.cols - 1);
  }

  private stopAutoScroll(): void {
    if (this.autoScroll) this.scheduler.clearTimer(this.autoScroll.timer);
    this.autoScroll = null;
  }

  private wordAround(row: number, col: number): Selection {
    const screen = this.pane.screen;
    const bufferRow = screen.screenToBuffer(row);
    const cells = screen.getBufferRow(bufferRow) ?? [];
    const word = (at: number) => isWordChar(cells[at]?.char ?? '');
    let start = col;
    let end = col;
    if (word(col)) {
      while (start > 0 && word(start - 1)) start--;
      while (end < cells.length - 1 && word(end + 1)) end++;
    }
    return { startRow: bufferRow, startCol: start, endRow: bufferRow, endCol: end };
  }

  private report(button: number, cell: { row: number; col: number }, release: boolean): void {
    const bytes = encodeMouseReport(
      { button, row: cell.row, col: cell.col, release },
      this.pane.screen,
    );
    if (bytes) this.pane.writeToPty(bytes);
  }
}
