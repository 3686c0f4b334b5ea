// The mouse wheel over a terminal pane: reported to a program that asked for mouse reports,
// turned into arrow keys on the alternate screen (a full-screen program without mouse
// reporting), and smooth scrolling through history on the main screen.
//
// Reports and arrows are paced by display frames so that a fast fling does not flood the
// program: one report (at most 4 pending) and two arrows (at most 8 pending) per frame.

import type { TerminalScreen } from '../core/TerminalScreen';
import { encodeMouseReport } from '../core/encodeMouseReport';
import type { PaneScheduler } from './PaneScheduler';

/** One wheel step per this many cell heights of travel. */
export const WHEEL_DIVISOR = 3;
export const MAX_PENDING_REPORTS = 4;
export const MAX_PENDING_ARROWS = 8;
export const ARROWS_PER_FRAME = 2;
/** One wheel event scrolls history by at most this many cell heights. */
export const MAX_SMOOTH_STEP_CELLS = 12;

const WHEEL_UP = 64;
const WHEEL_DOWN = 65;
const DOM_DELTA_LINE = 1;
const DOM_DELTA_PAGE = 2;

export interface WheelEventLike {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  shiftKey: boolean;
  /** Pointer position relative to the canvas, CSS pixels. */
  x: number;
  y: number;
}

export interface WheelPane {
  readonly screen: TerminalScreen;
  /** The renderer's cell height, else the font size; CSS pixels. */
  cellHeight(): number;
  /** The pane element's height, CSS pixels (0 when unknown). */
  elementHeight(): number;
  /** The cell under a point of the canvas, or null without a view. */
  cellAt(x: number, y: number): { row: number; col: number } | null;
  writeToPty(bytes: Uint8Array): void;
  /** The view moved through history: clear hovers, lay out rows and redraw. */
  viewportScrolled(): void;
}

const clamp = (value: number, limit: number) => Math.max(-limit, Math.min(limit, value));

/** Adds `rows` to `pending` when both go the same way, else replaces it; then clamps. */
function join(pending: number, rows: number, limit: number): number {
  const same = pending === 0 || Math.sign(pending) === Math.sign(rows);
  return clamp(same ? pending + rows : rows, limit);
}

export class PaneWheel {
  private reportRemainder = 0;
  private arrowRemainder = 0;
  private pendingReports = 0;
  private reportCell = { row: 0, col: 0 };
  private pendingArrows = 0;
  private reportFrame: number | null = null;
  private arrowFrame: number | null = null;

  constructor(
    private readonly pane: WheelPane,
    private readonly scheduler: PaneScheduler,
  ) {}

  /** Handles one wheel event; true when the pane consumed it. */
  handle(event: WheelEventLike): boolean {
    const screen = this.pane.screen;
    const vertical = Math.abs(event.deltaY) > Math.abs(event.deltaX) && Math.abs(event.deltaY) > 0;
    const cellHeight = Math.max(1, this.pane.cellHeight());
    const pixels = this.pixels(event.deltaY, event.deltaMode, cellHeight);

    if (screen.mouseMode !== 0 && !event.shiftKey) {
      if (!vertical) {
        this.pendingReports = 0;
        return false;
      }
      const rows = this.wheelRows('report', pixels, cellHeight);
      const cell = this.pane.cellAt(event.x, event.y);
      if (cell) this.reportCell = cell;
      if (rows !== 0) {
        this.pendingReports = join(this.pendingReports, rows, MAX_PENDING_REPORTS);
        this.reportFrame ??= this.scheduler.requestFrame(() => this.sendReport());
      }
      return true;
    }
    if (screen.isAltScreen) {
      if (!vertical) {
        this.pendingArrows = 0;
        return false;
      }
      const rows = this.wheelRows('arrow', pixels, cellHeight);
      if (rows !== 0) {
        this.pendingArrows = join(this.pendingArrows, rows, MAX_PENDING_ARROWS);
        this.arrowFrame ??= this.scheduler.requestFrame(() => this.sendArrows());
      }
      return true;
    }
    if (!vertical) return false;
    const step = clamp(pixels, MAX_SMOOTH_STEP_CELLS * cellHeight);
    // An upward wheel (negative delta) scrolls back into history.
    if (screen.scrollViewportPixels(-step, cellHeight)) this.pane.viewportScrolled();
    return true;
  }

  /** The pane is going away: pending reports and arrows are dropped. */
  dispose(): void {
    if (this.reportFrame !== null) this.scheduler.cancelFrame(this.reportFrame);
    if (this.arrowFrame !== null) this.scheduler.cancelFrame(this.arrowFrame);
    this.reportFrame = this.arrowFrame = null;
    this.pendingReports = this.pendingArrows = 0;
  }

  private pixels(delta: number, mode: number, cellHeight: number): number {
    if (mode === DOM_DELTA_LINE) return delta * cellHeight;
    if (mode === DOM_DELTA_PAGE) {
      const height = this.pane.elementHeight() || this.pane.screen.rows * cellHeight;
      return delta * height;
    }
    return delta;
  }

  private wheelRows(kind: 'report' | 'arrow', pixels: number, cellHeight: number): number {
    const total =
      (kind === 'report' ? this.reportRemainder : this.arrowRemainder) +
      pixels / (cellHeight * WHEEL_DIVISOR);
    const rows = Math.trunc(total);
    if (kind === 'report') this.reportRemainder = total - rows;
    else this.arrowRemainder = total - rows;
    return rows;
  }

  private sendReport(): void {
    this.reportFrame = null;
    const screen = this.pane.screen;
    // Reporting was switched off meanwhile: what was pending is for nobody now.
    if (screen.mouseMode === 0) this.pendingReports = 0;
    if (this.pendingReports === 0) return;
    const up = this.pendingReports < 0;
    this.pendingReports -= Math.sign(this.pendingReports);
    const bytes = encodeMouseReport(
      { button: up ? WHEEL_UP : WHEEL_DOWN, ...this.reportCell, release: false },
      screen,
    );
    if (bytes) this.pane.writeToPty(bytes);
    if (this.pendingReports !== 0)
      this.reportFrame = this.scheduler.requestFrame(() => this.sendReport());
  }

  private sendArrows(): void {
    this.arrowFrame = null;
    if (!this.pane.screen.isAltScreen) this.pendingArrows = 0;
    if (this.pendingArrows === 0) return;
    const count = Math.min(ARROWS_PER_FRAME, Math.abs(this.pendingArrows));
    const arrow = this.pendingArrows < 0 ? '\x1b[A' : '\x1b[B';
    this.pendingArrows -= Math.sign(this.pendingArrows) * count;
    this.pane.writeToPty(new TextEncoder().encode(arrow.repeat(count)));
    if (this.pendingArrows !== 0)
      this.arrowFrame = this.scheduler.requestFrame(() => this.sendArrows());
  }
}
