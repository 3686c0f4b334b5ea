// The drawing side of a terminal pane: its renderer and view, one drawing per animation frame
// after output (none while hidden or while the program holds synchronized output), the grid
// size that fits the pane's box, and the blinking cursor.

import type { ThemeRecord } from '../../settings/themes';
import type { LogDiagnostic } from '../../common/diagnostics/logDiagnostic';
import type { TerminalScreen } from '../core/TerminalScreen';
import type { RendererView } from '../render/RendererView';
import { WebGlRenderer } from '../render/WebGlRenderer';
import { markStartUp, type PaneScheduler } from './PaneScheduler';

/** The cursor shows and hides this often while it blinks. */
export const CURSOR_BLINK_MS = 530;
/**
 * During a flood, drawing takes at most about a quarter of the time: after a
 * frame that took d ms the next one waits until 3d ms have passed since it ended. Cheap frames
 * (a few ms) are not held back at all; expensive ones (a screen of new wide glyphs) leave the
 * time to parsing the flood. Once the flood is over every change is drawn on the next frame.
 */
export const DRAW_REST_FACTOR = 3;
/**
 * However expensive the last frame, the next one waits at most this long. A frame of new wide
 * glyphs (a CJK flood) takes near 100 ms with a software renderer; resting three times that keeps
 * the flood's parsing going three quarters of the time while the screen still moves.
 */
export const MAX_DRAW_REST_MS = 300;
/**
 * During a flood, frames are at least this far apart (20 a second). What a frame
 * costs the page is only a part of it: the window's compositor draws every new frame again,
 * with a software renderer tens of milliseconds of CPU on other threads, and a flood shows no
 * more at 60 frames a second than at 20.
 */
export const FLOOD_FRAME_INTERVAL_MS = 50;

export type PaneCursorStyle = 'block' | 'underline' | 'bar';

export type CreateRenderer = (
  canvas: HTMLCanvasElement,
  rows: number,
  cols: number,
  fontFamily: string,
  fontSize: number,
  theme: ThemeRecord,
) => WebGlRenderer;

export interface PaneRendererOptions {
  screen: TerminalScreen;
  scheduler: PaneScheduler;
  logDiagnostic: LogDiagnostic;
  createRenderer?: CreateRenderer;
  /** Whether a flood is under way: output waits to be parsed, or bulk output came a moment ago. */
  outputPending?: () => boolean;
}

/** The first frames of a renderer get a performance mark each: where start-up time goes. */
const START_UP_FRAMES_MARKED = 6;

const defaultCreateRenderer: CreateRenderer = (canvas, rows, cols, family, size, theme) =>
  new WebGlRenderer(canvas, rows, cols, family, size, theme);

export class PaneRenderer {
  renderer: WebGlRenderer | null = null;
  view: RendererView | null = null;
  /** The `cursorStyle` setting; a shape the program chose wins over it. */
  cursorStyle: PaneCursorStyle = 'block';
  /** The `cursorBlink` setting; the program's choice wins over it. */
  private cursorBlinkSetting = true;
  /** Frames the current renderer has drawn. */
  framesDrawn = 0;

  private visible = true;
  private frame: number | null = null;
  private restTimer: number | null = null;
  private lastDrawEnd = -Infinity;
  private lastDrawCost = 0;
  private redrawPending = false;
  private lastCursor = { row: -1, col: -1 };
  private blinkTimer: number | null = null;
  private readonly screen: TerminalScreen;
  private readonly scheduler: PaneScheduler;
  private readonly createRenderer: CreateRenderer;

  constructor(private readonly options: PaneRendererOptions) {
    this.screen = options.screen;
    this.scheduler = options.scheduler;
    this.createRenderer = options.createRenderer ?? defaultCreateRenderer;
  }

  /** Builds the renderer and view and draws once; answers the error text when that fails. */
  create(
    canvas: HTMLCanvasElement,
    rows: number,
    cols: number,
    fontFamily: string,
    fontSize: number,
    theme: ThemeRecord,
  ): string | null {
    this.dispose();
    let renderer: WebGlRenderer | null = null;
    try {
      markStartUp('terminal renderer: start');
      renderer = this.createRenderer(canvas, rows, cols, fontFamily, fontSize, theme);
      markStartUp('terminal renderer: built');
      renderer.cursorStyle = this.cursorStyle;
      // The pane's inner box clips the canvas.
      renderer.spareWidth = true;
      renderer.onDiagnostic = (level, message, detail) =>
        this.options.logDiagnostic(level, 'renderer.webgl', message, detail);
      this.renderer = renderer;
      this.view = renderer.createView(rows, cols);
      this.framesDrawn = 0;
      this.redrawPending = false;
      this.drawNow();
      return null;
    } catch (error) {
      renderer?.dispose();
      this.renderer = null;
      this.view = null;
      this.options.logDiagnostic(
        'error',
        'renderer',
        'WebGL renderer initialization failed',
        error,
      );
      return error instanceof Error && error.message !== ''
        ? error.message
        : 'Failed to initialize terminal renderer.';
    }
  }

  /** Gives the renderer and its GPU context up; what changes meanwhile is drawn on return. */
  dispose(): void {
    this.cancelFrame();
    if (this.renderer) this.renderer.dispose();
    const had = this.renderer !== null;
    this.renderer = null;
    this.view = null;
    if (had) this.redrawPending = true;
  }

  /** After output was parsed (and whenever the screen may have changed): draw on the next frame. */
  requestDraw(): void {
    const screen = this.screen;
    if (screen.syncRendering) return;
    const cursorMoved = this.cursorMoved();
    if (!this.visible) {
      if (screen.dirty || cursorMoved) this.redrawPending = true;
      return;
    }
    if (!(screen.dirty || cursorMoved) || this.view === null) return;
    if (this.frame !== null || this.restTimer !== null) return;
    const flooding = this.options.outputPending?.() ?? false;
    const rest = flooding
      ? Math.min(
          MAX_DRAW_REST_MS,
          Math.max(FLOOD_FRAME_INTERVAL_MS, this.lastDrawCost * DRAW_REST_FACTOR),
        )
      : 0;
    const wait = this.lastDrawEnd + rest - this.scheduler.now();
    if (wait > 0) {
      this.restTimer = this.scheduler.setTimer(() => {
        this.restTimer = null;
        this.requestFrame();
      }, wait);
    } else this.requestFrame();
  }

  private requestFrame(): void {
    this.frame = this.scheduler.requestFrame(() => {
      this.frame = null;
      if (!this.screen.syncRendering) this.drawNow();
    });
  }

  /** Draws at once (settings changes, a new size). */
  drawNow(): void {
    const { renderer, view, screen } = this;
    if (!renderer || !view) return;
    renderer.cursorStyle = screen.cursorShape ?? this.cursorStyle;
    const start = this.scheduler.now();
    view.render(screen);
    this.lastDrawEnd = this.scheduler.now();
    this.lastDrawCost = this.lastDrawEnd - start;
    this.framesDrawn++;
    if (this.framesDrawn <= START_UP_FRAMES_MARKED)
      markStartUp(`terminal frame ${this.framesDrawn}`);
    screen.dirty = false;
    this.lastCursor = { row: screen.cursor.row, col: screen.cursor.col };
  }

  setVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    if (!visible) {
      this.cancelFrame();
      return;
    }
    if (this.redrawPending) {
      this.redrawPending = false;
      this.screen.dirty = true;
      this.requestDraw();
    }
  }

  setTheme(theme: ThemeRecord): void {
    if (!this.renderer) return;
    this.renderer.setTheme(theme);
    this.drawNow();
  }

  setCursorStyle(style: PaneCursorStyle): void {
    this.cursorStyle = style;
    this.drawNow();
  }

  /** The grid that fits a box of CSS pixels, or null without a renderer. */
  fit(width: number, height: number): { rows: number; cols: number } | null {
    const renderer = this.renderer;
    if (!renderer || !this.view || renderer.cellWidth <= 0 || renderer.cellHeight <= 0) return null;
    return {
      rows: Math.max(1, Math.floor(height / renderer.cellHeight)),
      cols: Math.max(1, Math.floor(width / renderer.cellWidth)),
    };
  }

  resizeView(rows: number, cols: number): void {
    this.view?.resize(rows, cols);
    this.drawNow();
  }

  // ---- cursor blinking ---------------------------------------------------------------------

  /** Blinks while `on` (active pane in the focused window); otherwise the cursor stays shown. */
  setBlinking(on: boolean): void {
    this.stopBlinkTimer();
    this.showCursor();
    if (on) this.blinkTimer = this.scheduler.setTimer(() => this.blinkTick(), CURSOR_BLINK_MS);
  }

  setCursorBlinkSetting(blink: boolean): void {
    this.cursorBlinkSetting = blink;
  }

  /** A key was pressed: the cursor shows and the cycle starts again. */
  restartBlink(): void {
    if (this.blinkTimer === null) return;
    this.setBlinking(true);
  }

  get blinking(): boolean {
    return this.blinkTimer !== null;
  }

  private blinkTick(): void {
    const cursor = this.screen.cursor;
    const wanted = this.screen.cursorBlink ?? this.cursorBlinkSetting;
    const next = wanted ? !cursor.visible : true;
    if (next !== cursor.visible) {
      cursor.visible = next;
      this.drawNow();
    }
    this.blinkTimer = this.scheduler.setTimer(() => this.blinkTick(), CURSOR_BLINK_MS);
  }

  private showCursor(): void {
    if (this.screen.cursor.visible) return;
    this.screen.cursor.visible = true;
    this.drawNow();
  }

  private stopBlinkTimer(): void {
    if (this.blinkTimer !== null) this.scheduler.clearTimer(this.blinkTimer);
    this.blinkTimer = null;
  }

  /** Stops the blink and any frame; the renderer goes too. */
  shutDown(): void {
    this.stopBlinkTimer();
    this.screen.cursor.visible = true;
    this.dispose();
  }

  private cursorMoved(): boolean {
    const { row, col } = this.screen.cursor;
    return row !== this.lastCursor.row || col !== this.lastCursor.col;
  }

  private cancelFrame(): void {
    if (this.frame !== null) this.scheduler.cancelFrame(this.frame);
    if (this.restTimer !== null) this.scheduler.clearTimer(this.restTimer);
    this.frame = null;
    this.restTimer = null;
  }
}
