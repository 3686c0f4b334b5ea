// The drawing side of a terminal pane: its renderer and view, one drawing per animation frame
// after output (none while hidden or while the program holds synchronized output), the grid
// size that fits the pane's box, and the blinking cursor.

import type { ThemeRecord } from '../../settings/themes';
import type { LogDiagnostic } from '../../common/diagnostics/logDiagnostic';
import type { TerminalScreen } from '../core/TerminalScreen';
import type { RendererView } from '../render/RendererView';
import {
  abandonSetUp,
  setUpRenderer,
  type RendererSetUpOptions,
  type RendererSteps,
  type WebGlRenderer,
} from '../render/WebGlRenderer';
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
 * During a flood, frames are at least this far apart (5 a second). What a frame costs the page
 * is only a part of it: the window's compositor draws every new frame again, with a software
 * renderer 40-60 ms of CPU on its eight threads, which then compete with the parser for the
 * processors (at 20 frames a second that was as much CPU as the page's parsing of an ASCII
 * flood). Scrolling text this fast cannot be read at any frame rate; a rest still pending when
 * the flood is over (Ctrl+C dropped it, or no bulk output came for a moment) is cut short.
 */
export const FLOOD_FRAME_INTERVAL_MS = 200;
/**
 * During a flood, a frame draws at most this many glyphs that are new to the atlas; cells
 * whose glyph is left for later show blank until a following frame draws it (at the latest
 * the first frame after the flood). Each new glyph costs the page a fraction of a millisecond
 * (drawn into the atlas canvas, its pixels read back for colour, uploaded), and a screen of
 * new CJK text made frames of hundreds of milliseconds that held the flood's parsing up. At
 * five frames a second this still draws 640 new glyphs a second: fewer left the glyphs of a
 * long CJK flood to be drawn through the floods that followed it.
 */
export const FLOOD_NEW_GLYPHS_PER_FRAME = 128;

export type PaneCursorStyle = 'block' | 'underline' | 'bar';

export type CreateRenderer = (
  canvas: HTMLCanvasElement,
  rows: number,
  cols: number,
  fontFamily: string,
  fontSize: number,
  theme: ThemeRecord,
) => WebGlRenderer;

/** A renderer's set-up as steps (see setUpRenderer); each `next` is one task's worth. */
export type SetUpRenderer = (
  canvas: HTMLCanvasElement,
  rows: number,
  cols: number,
  fontFamily: string,
  fontSize: number,
  theme: ThemeRecord,
  options: Pick<RendererSetUpOptions, 'fit'>,
) => RendererSteps;

/** The grid for a cell size (the pane's box divided into cells). */
export type FitGrid = (
  cellWidth: number,
  cellHeight: number,
) => { rows: number; cols: number } | null;

export interface PaneRendererOptions {
  screen: TerminalScreen;
  scheduler: PaneScheduler;
  logDiagnostic: LogDiagnostic;
  /** Builds a renderer in one go; set-ups in steps then have a single step. */
  createRenderer?: CreateRenderer;
  setUpRenderer?: SetUpRenderer;
  /** Whether a flood is under way: output waits to be parsed, or bulk output came a moment ago. */
  outputPending?: () => boolean;
}

/** A set-up in steps under way: its steps, the task that runs the next, what it built. */
interface SetUpTask {
  steps: RendererSteps;
  task: number | null;
  /** The renderer, once built, until the task that draws its first frame has run. */
  built: WebGlRenderer | null;
}

/** The grid of cells that fits a box of CSS pixels; null for cells of no size. */
export function fitGrid(
  width: number,
  height: number,
  cellWidth: number,
  cellHeight: number,
): { rows: number; cols: number } | null {
  if (cellWidth <= 0 || cellHeight <= 0) return null;
  return {
    rows: Math.max(1, Math.floor(height / cellHeight)),
    cols: Math.max(1, Math.floor(width / cellWidth)),
  };
}

/**
 * Quiet time after a resize before the canvas's drawing buffer is cut back to the grid: longer
 * than the pauses between the steps of a drag.
 */
const CANVAS_TRIM_DELAY_MS = 1000;

/**
 * A fit of the grid to a resized box (the screen re-wrapped at the new size, the view resized
 * and drawn) that took longer than this makes the next one wait for a task after the frame.
 * Fitted in the resize observer, a fit is part of the frame's rendering: with a full history at
 * a new width (each step of a divider drag between panes side by side) re-wrapping alone took
 * 6 ms of a 16.7 ms frame, and those frames missed the display. A cheap fit (a new row count, a
 * short history) still lands in the frame that shows the new box.
 */
export const FIT_IN_FRAME_MS = 4;

/** The first frames of a renderer get a performance mark each: where start-up time goes. */
const START_UP_FRAMES_MARKED = 6;

function setUpWith(create: CreateRenderer): SetUpRenderer {
  // eslint-disable-next-line require-yield -- one step: the whole renderer at once
  return function* (canvas, rows, cols, family, size, theme) {
    return create(canvas, rows, cols, family, size, theme);
  };
}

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
  private trimTimer: number | null = null;
  /** A fit waiting for its task after the frame. */
  private fitTask: number | null = null;
  /** How long the last fit that changed the grid took. */
  private lastFitCost = 0;
  private readonly screen: TerminalScreen;
  private readonly scheduler: PaneScheduler;
  private readonly setUp: SetUpRenderer;
  /** The set-up under way in steps, if any. */
  private setUpTask: SetUpTask | null = null;

  constructor(private readonly options: PaneRendererOptions) {
    this.screen = options.screen;
    this.scheduler = options.scheduler;
    this.setUp =
      options.setUpRenderer ??
      (options.createRenderer ? setUpWith(options.createRenderer) : setUpRenderer);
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
    markStartUp('terminal renderer: start');
    try {
      const steps = this.setUp(canvas, rows, cols, fontFamily, fontSize, theme, {});
      let step = steps.next();
      while (!step.done) step = steps.next();
      return this.install(step.value);
    } catch (error) {
      // A step that throws has already ended its set-up and given back what it took.
      return this.failed(error);
    }
  }

  /**
   * Builds the renderer in steps, one task each, then draws the first frame in a task of its
   * own and calls `done` with null or the error text. The canvas is sized for the grid `fit`
   * answers once the cells are measured. Giving the renderer up (dispose, another create)
   * abandons a set-up under way, and `done` is not called for it.
   */
  createInSteps(
    canvas: HTMLCanvasElement,
    rows: number,
    cols: number,
    fontFamily: string,
    fontSize: number,
    theme: ThemeRecord,
    fit: FitGrid,
    done: (error: string | null) => void,
  ): void {
    this.dispose();
    markStartUp('terminal renderer: start');
    let steps: RendererSteps;
    try {
      steps = this.setUp(canvas, rows, cols, fontFamily, fontSize, theme, { fit });
    } catch (error) {
      done(this.failed(error));
      return;
    }
    const pending: SetUpTask = { steps, task: null, built: null };
    const finish = (error: string | null) => {
      this.setUpTask = null;
      done(error);
    };
    const next = () => {
      pending.task = null;
      let step: IteratorResult<void, WebGlRenderer>;
      try {
        step = steps.next();
      } catch (error) {
        finish(this.failed(error));
        return;
      }
      if (!step.done) {
        markStartUp('terminal renderer: step');
        pending.task = this.scheduler.postTask(next);
        return;
      }
      const renderer = step.value;
      pending.built = renderer;
      pending.task = this.scheduler.postTask(() => {
        pending.task = null;
        pending.built = null;
        const error = this.install(renderer);
        finish(error);
      });
    };
    this.setUpTask = pending;
    pending.task = this.scheduler.postTask(next);
  }

  private install(renderer: WebGlRenderer): string | null {
    markStartUp('terminal renderer: built');
    try {
      renderer.cursorStyle = this.cursorStyle;
      // The pane's inner box clips the canvas: a drag that changes the grid on every step
      // keeps the drawing buffer it has.
      renderer.spareWidth = true;
      renderer.spareHeight = true;
      renderer.onDiagnostic = (level, message, detail) =>
        this.options.logDiagnostic(level, 'renderer.webgl', message, detail);
      this.renderer = renderer;
      const { rows, cols } = renderer.initialGrid;
      this.view = renderer.createView(rows, cols);
      this.framesDrawn = 0;
      this.redrawPending = false;
      this.drawNow();
      return null;
    } catch (error) {
      renderer.dispose();
      return this.failed(error);
    }
  }

  private failed(error: unknown): string {
    this.renderer = null;
    this.view = null;
    this.options.logDiagnostic('error', 'renderer', 'WebGL renderer initialization failed', error);
    return error instanceof Error && error.message !== ''
      ? error.message
      : 'Failed to initialize terminal renderer.';
  }

  /** Whether a set-up in steps is under way. */
  get settingUp(): boolean {
    return this.setUpTask !== null;
  }

  /** Gives the renderer and its GPU context up; what changes meanwhile is drawn on return. */
  dispose(): void {
    const pending = this.setUpTask;
    this.setUpTask = null;
    if (pending) {
      if (pending.task !== null) this.scheduler.cancelTask(pending.task);
      abandonSetUp(pending.steps);
      pending.built?.dispose();
    }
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
    if (this.frame !== null) return;
    const flooding = this.options.outputPending?.() ?? false;
    if (this.restTimer !== null) {
      if (flooding) return;
      // The flood is over (or was interrupted): what it left is drawn now, not after its rest.
      this.scheduler.clearTimer(this.restTimer);
      this.restTimer = null;
    }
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
    const flooding = this.options.outputPending?.() ?? false;
    renderer.newGlyphsPerFrame = flooding ? FLOOD_NEW_GLYPHS_PER_FRAME : Infinity;
    const start = this.scheduler.now();
    view.render(screen);
    this.lastDrawEnd = this.scheduler.now();
    this.lastDrawCost = this.lastDrawEnd - start;
    this.framesDrawn++;
    if (this.framesDrawn <= START_UP_FRAMES_MARKED)
      markStartUp(`terminal frame ${this.framesDrawn}`);
    this.lastCursor = { row: screen.cursor.row, col: screen.cursor.col };
    // Cells left blank for glyphs not drawn yet are drawn again by a later frame.
    screen.dirty = renderer.glyphsDeferred > 0;
    if (screen.dirty) this.requestDraw();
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
    if (!renderer || !this.view) return null;
    return fitGrid(width, height, renderer.cellWidth, renderer.cellHeight);
  }

  /**
   * The pane's box changed size (heard by a resize observer, within the frame's rendering):
   * `fit` fits the grid to the box and answers whether the grid changed. It runs at once while
   * fits are cheap, so that the frame shows the new grid in the new box; after a costly one it
   * runs in a task after the frame instead, where it reads the box as it is then (the frame
   * shows the grid of the step before, clipped or with an empty strip of less than a cell or
   * two, for one frame). Box changes that come before the task share it.
   */
  boxResized(fit: () => boolean): void {
    if (this.lastFitCost <= FIT_IN_FRAME_MS) {
      this.timeFit(fit);
      return;
    }
    if (this.fitTask !== null) return;
    this.fitTask = this.scheduler.postTask(() => {
      this.fitTask = null;
      this.timeFit(fit);
    });
  }

  private timeFit(fit: () => boolean): void {
    const start = this.scheduler.now();
    if (fit()) this.lastFitCost = this.scheduler.now() - start;
  }

  resizeView(rows: number, cols: number): void {
    this.view?.resize(rows, cols);
    this.drawNow();
    // A drawing buffer left larger than the new grid is cut back once the size holds still.
    if (this.trimTimer !== null) this.scheduler.clearTimer(this.trimTimer);
    this.trimTimer = this.scheduler.setTimer(() => {
      this.trimTimer = null;
      if (this.renderer?.trimCanvas()) this.drawNow();
    }, CANVAS_TRIM_DELAY_MS);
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

  /**
   * A key was pressed: the cursor shows and the cycle starts again. A cursor that was hidden is
   * drawn in the next frame, not now: the key is still to be sent, and its echo is drawn in
   * that frame too.
   */
  restartBlink(): void {
    if (this.blinkTimer === null) return;
    this.stopBlinkTimer();
    if (!this.screen.cursor.visible) {
      this.screen.cursor.visible = true;
      this.screen.dirty = true;
      if (!this.visible) this.redrawPending = true;
      else if (this.frame === null && this.restTimer === null && this.view !== null)
        this.requestFrame();
    }
    this.blinkTimer = this.scheduler.setTimer(() => this.blinkTick(), CURSOR_BLINK_MS);
  }

  get blinking(): boolean {
    return this.blinkTimer !== null;
  }

  private blinkTick(): void {
    const cursor = this.screen.cursor;
    const wanted = this.screen.cursorBlink ?? this.cursorBlinkSetting;
    // During a flood the cursor stays shown and the flood's own frames draw it: a blink drawn
    // at once would be a frame outside their pacing, and a costly one (a screen of new glyphs).
    const flooding = this.options.outputPending?.() ?? false;
    const next = wanted && !flooding ? !cursor.visible : true;
    if (next !== cursor.visible) {
      cursor.visible = next;
      if (flooding) {
        this.screen.dirty = true;
        this.requestDraw();
      } else this.drawNow();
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
    if (this.trimTimer !== null) this.scheduler.clearTimer(this.trimTimer);
    if (this.fitTask !== null) this.scheduler.cancelTask(this.fitTask);
    this.frame = null;
    this.restTimer = null;
    this.trimTimer = null;
    this.fitTask = null;
  }
}
