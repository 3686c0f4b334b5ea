// A page that draws one prepared screen through the real renderer, for the end-to-end tests and
// the renderer benchmark (pendra://app/index.html#render-test). It exposes `window.__renderTest`
// to read pixels back from the GL canvas, to make the glyph atlas grow in the middle of a frame,
// to lose and restore the context, and the classes a benchmark script needs. Loaded only for
// that fragment.

import { useEffect, useRef, useState } from 'react';
import { TerminalScreen } from '../core/TerminalScreen';
import { VtParser } from '../core/VtParser';
import { encodeUtf8 } from '../core/utf8';
import { BUILT_IN_THEMES } from '../../settings/themes';
import { FrameBuilder } from './FrameBuilder';
import { GlyphAtlas } from './GlyphAtlas';
import { createPalette } from './RendererPalette';
import { loadTerminalFonts, terminalFontFamily } from './terminalFontFamily';
import { WebGlRenderer, type RendererStats } from './WebGlRenderer';
import type { RendererView } from './RendererView';
import type { GlyphRect } from './GlyphAtlas';

export const TEST_ROWS = 14;
export const TEST_COLS = 40;
const FONT_SIZE = 14;
const THEME = BUILT_IN_THEMES.pendra;

const ESC = '\x1b';
/** The prepared screen, one entry per row (SGR sequences inline). */
export const TEST_SCREEN_ROWS = [
  `${ESC}[48;2;200;30;40m  red  ${ESC}[0m ${ESC}[42m green ${ESC}[0m ${ESC}[38;5;196mindexed${ESC}[0m`,
  `Italic ${ESC}[3mItalic${ESC}[0m ${ESC}[1mBold${ESC}[0m ${ESC}[1;3mBoth${ESC}[0m ${ESC}[2mdim${ESC}[0m`,
  `${ESC}[48;2;20;120;220m中文${ESC}[0m wide`,
  `emoji ⌚ 😀 end 👍🏽 ❤\u{fe0f} \u{1f1ef}\u{1f1f5}`,
  `┌──┬──┐ ═╬═ █▒ ⠿ \u{e0b0}`,
  `│ab│cd│ ╭─╮`,
  `└──┴──┘ ╰─╯`,
  `${ESC}[4;38;2;0;200;0munderlined${ESC}[0m ${ESC}[9mstruck${ESC}[0m`,
  `a != b => c -> d`,
  `selected text here`,
  `${ESC}[7m inverse ${ESC}[0m`,
  `${ESC}[40m  ${ESC}[41m  ${ESC}[42m  ${ESC}[43m  ${ESC}[44m  ${ESC}[45m  ${ESC}[46m  ${ESC}[47m  ${ESC}[0m`,
  `${ESC}[100m  ${ESC}[101m  ${ESC}[102m  ${ESC}[103m  ${ESC}[104m  ${ESC}[105m  ${ESC}[106m  ${ESC}[107m  ${ESC}[0m`,
  `$ `,
];
/** Selected cells: row 9, columns 0 to 14. */
export const TEST_SELECTION = { startRow: 9, startCol: 0, endRow: 9, endCol: 14 };
/** Where the block cursor is. */
export const TEST_CURSOR = { row: 13, col: 2 };

export interface RenderTestApi {
  theme: typeof THEME;
  metrics: {
    cellWidth: number;
    cellHeight: number;
    deviceCellWidth: number;
    deviceCellHeight: number;
    renderScale: number;
    canvasWidth: number;
    canvasHeight: number;
  };
  stats(): RendererStats;
  /** Draws a frame and reads a rectangle of device pixels (top-left origin) as RGBA bytes. */
  readRect(x: number, y: number, w: number, h: number): number[];
  /**
   * Draws a screen of glyphs new to the atlas, so that it grows while that frame is built, and
   * compares the frame with the next one of the same screen (all glyphs resident by then), and
   * the atlas canvas pixels of glyphs drawn before with the same glyphs after. The prepared
   * screen is drawn again at the end.
   */
  growAtlas(): {
    sideBefore: number;
    sideAfter: number;
    evictions: number;
    frameDifferingBytes: number;
    frameBytes: number;
    glyphDifferingBytes: number;
    glyphBytes: number;
  };
  /**
   * Draws the prepared screen three ways and counts the bytes that differ from the first: its
   * glyphs as drawn at start (uploaded as they were added), after a new texture took the whole
   * atlas canvas at once, and after a rebuild of the atlas (kept glyphs copied, others drawn
   * again).
   */
  compareUploads(): {
    wholeCanvas: number;
    rebuilt: number;
    recycled: number;
    total: number;
    evictions: number;
    evictionsAfterFlood: number;
    recycledGlyphs: number;
  };
  /** Loses and restores the context; compares what the renderer repainted by itself with the frame before. */
  loseAndRestore(): Promise<{ differingBytes: number; totalBytes: number; diagnostics: string[] }>;
  /** What a benchmark script needs, without importing the bundle's modules itself. */
  lib: {
    WebGlRenderer: typeof WebGlRenderer;
    GlyphAtlas: typeof GlyphAtlas;
    TerminalScreen: typeof TerminalScreen;
    VtParser: typeof VtParser;
    encodeUtf8: typeof encodeUtf8;
    FrameBuilder: typeof FrameBuilder;
    createPalette: typeof createPalette;
    fontFamily: string;
    theme: typeof THEME;
  };
}

declare global {
  interface Window {
    __renderTest?: RenderTestApi;
  }
}

function prepareScreen(): TerminalScreen {
  const screen = new TerminalScreen(TEST_ROWS, TEST_COLS);
  const parser = new VtParser(screen);
  parser.process(encodeUtf8(TEST_SCREEN_ROWS.join('\r\n')));
  parser.flushPendingPrintable();
  screen.moveCursor(TEST_CURSOR.row, TEST_CURSOR.col);
  screen.selection = { ...TEST_SELECTION };
  return screen;
}

/** Reads device pixels right after a frame (the drawing buffer is not kept between frames). */
function readPixels(
  renderer: WebGlRenderer,
  x: number,
  y: number,
  w: number,
  h: number,
): Uint8Array {
  const gl = renderer.gl;
  const bottomUp = new Uint8Array(w * h * 4);
  gl.readPixels(x, renderer.canvas.height - y - h, w, h, gl.RGBA, gl.UNSIGNED_BYTE, bottomUp);
  const topDown = new Uint8Array(bottomUp.length);
  for (let row = 0; row < h; row++) {
    topDown.set(bottomUp.subarray((h - 1 - row) * w * 4, (h - row) * w * 4), row * w * 4);
  }
  return topDown;
}

/** One-cell letters of the Latin, Greek and Cyrillic blocks: distinct shapes in most fonts. */
function newLetters(count: number): string[] {
  const letters: string[] = [];
  for (const [from, to] of [
    [0x0100, 0x024f],
    [0x0391, 0x03a1],
    [0x03a3, 0x03c9],
    [0x0410, 0x0481],
  ] as const) {
    for (let code = from; code <= to && letters.length < count; code++)
      letters.push(String.fromCodePoint(code));
  }
  return letters;
}

function startTest(canvas: HTMLCanvasElement, fontFamily: string): RenderTestApi {
  const renderer = new WebGlRenderer(canvas, TEST_ROWS, TEST_COLS, fontFamily, FONT_SIZE, THEME);
  const diagnostics: string[] = [];
  renderer.onDiagnostic = (level, message) => diagnostics.push(`${level}: ${message}`);
  const view: RendererView = renderer.createView(TEST_ROWS, TEST_COLS);
  const screen = prepareScreen();
  view.resize(TEST_ROWS, TEST_COLS);
  view.render(screen);
  const atlas = renderer.atlas;
  const whole = () => readPixels(renderer, 0, 0, canvas.width, canvas.height);

  return {
    theme: THEME,
    metrics: {
      cellWidth: atlas.cellWidth,
      cellHeight: atlas.cellHeight,
      deviceCellWidth: atlas.deviceCellWidth,
      deviceCellHeight: atlas.deviceCellHeight,
      renderScale: atlas.renderScale,
      canvasWidth: canvas.width,
      canvasHeight: canvas.height,
    },
    stats: () => renderer.getStats(),
    readRect(x, y, w, h) {
      view.render(screen);
      return Array.from(readPixels(renderer, x, y, w, h));
    },
    growAtlas() {
      const sideBefore = atlas.atlasWidth;
      // Glyphs of the prepared screen, already in the atlas: their pixels there, before.
      const resident: (() => GlyphRect)[] = [
        () => atlas.getGlyph('A'),
        () => atlas.getGlyph('I', true),
        () => atlas.getGlyph('─'),
        () => atlas.getWideGlyph('中'),
        () => atlas.getWideGlyph('😀'),
        () => atlas.getLigatureGlyph('!=', '≠', 2),
      ];
      const atlasPixels = (glyph: GlyphRect) =>
        atlas.ctx.getImageData(
          Math.round(glyph.u * atlas.atlasWidth),
          Math.round(glyph.v * atlas.atlasHeight),
          Math.round(glyph.w * atlas.atlasWidth),
          Math.round(glyph.h * atlas.atlasHeight),
        ).data;
      const glyphsBefore = resident.map((lookup) => atlasPixels(lookup()));
      // The first row holds glyphs written into the frame before it grows; the rest are new.
      const flood = new TerminalScreen(TEST_ROWS, TEST_COLS);
      const parser = new VtParser(flood);
      const letters = newLetters((TEST_ROWS - 1) * TEST_COLS).join('');
      parser.process(
        encodeUtf8(`中😀 ─ ${ESC}[3mI${ESC}[0m a != b ${ESC}[42mgreen${ESC}[0m\r\n${letters}`),
      );
      parser.flushPendingPrintable();
      view.render(flood);
      const across = whole();
      const sideAfter = atlas.atlasWidth;
      view.render(flood);
      const next = whole();
      let frameDifferingBytes = 0;
      for (let i = 0; i < across.length; i++) if (across[i] !== next[i]) frameDifferingBytes++;
      let glyphDifferingBytes = 0;
      let glyphBytes = 0;
      resident.forEach((lookup, k) => {
        const before = glyphsBefore[k] as Uint8ClampedArray;
        const after = atlasPixels(lookup());
        glyphBytes += before.length;
        if (after.length !== before.length) glyphDifferingBytes += before.length;
        else
          for (let i = 0; i < before.length; i++) if (before[i] !== after[i]) glyphDifferingBytes++;
      });
      view.render(screen);
      return {
        sideBefore,
        sideAfter,
        evictions: atlas.evictionCount,
        frameDifferingBytes,
        frameBytes: across.length,
        glyphDifferingBytes,
        glyphBytes,
      };
    },
    compareUploads() {
      view.render(screen);
      const added = whole();
      const differing = (other: Uint8Array) => {
        let count = 0;
        for (let i = 0; i < added.length; i++) if (added[i] !== other[i]) count++;
        return count;
      };
      renderer.gl.deleteTexture(atlas.texture);
      atlas.forgetTexture();
      view.render(screen);
      const wholeCanvas = differing(whole());
      atlas.evictAndRebuild();
      view.render(screen);
      const rebuilt = differing(whole());
      const evictions = atlas.evictionCount;
      // A renderer of its own (this one's atlas stays as the tests after this expect it) draws
      // the screen, then frames of new CJK text fill its atlas until glyphs give their slots
      // up, the screen's first (the least recently used); the screen is drawn again in slots
      // other glyphs had.
      const otherCanvas = document.createElement('canvas');
      const other = new WebGlRenderer(
        otherCanvas,
        TEST_ROWS,
        TEST_COLS,
        fontFamily,
        FONT_SIZE,
        THEME,
      );
      const otherView = other.createView(TEST_ROWS, TEST_COLS);
      otherView.render(screen);
      const flood = new TerminalScreen(TEST_ROWS, TEST_COLS);
      const parser = new VtParser(flood);
      for (let code = 0x4e00; other.atlas.recycledCount === 0 && code < 0x9f00;) {
        let text = `${ESC}[H${ESC}[2J`;
        for (let i = 0; i < (TEST_ROWS * TEST_COLS) / 2 - 1; i++)
          text += String.fromCodePoint(code++);
        parser.process(encodeUtf8(text));
        parser.flushPendingPrintable();
        otherView.render(flood);
      }
      otherView.render(screen);
      const recycled = differing(readPixels(other, 0, 0, otherCanvas.width, otherCanvas.height));
      const recycledGlyphs = other.atlas.recycledCount;
      const evictionsAfterFlood = other.atlas.evictionCount;
      other.dispose();
      return {
        wholeCanvas,
        rebuilt,
        recycled,
        total: added.length,
        evictions,
        evictionsAfterFlood,
        recycledGlyphs,
      };
    },
    async loseAndRestore() {
      view.render(screen);
      const before = whole();
      const control = renderer.gl.getExtension('WEBGL_lose_context');
      if (!control) throw new Error('WEBGL_lose_context not available');
      const lost = new Promise((resolve) =>
        canvas.addEventListener('webglcontextlost', resolve, { once: true }),
      );
      control.loseContext();
      await lost;
      // A restore is allowed only once the loss event has been dispatched to the end.
      // The timer gets a script function: under the page's content security policy WebKitGTK
      // never ran this timer when it was handed the promise's resolve itself.
      await new Promise((resolve) => setTimeout(() => resolve(undefined), 0));
      // Read inside the restore event, after the renderer's own handler has repainted.
      const repainted = new Promise<Uint8Array>((resolve) =>
        canvas.addEventListener('webglcontextrestored', () => resolve(whole()), { once: true }),
      );
      control.restoreContext();
      const after = await repainted;
      let differingBytes = 0;
      for (let i = 0; i < before.length; i++) if (before[i] !== after[i]) differingBytes++;
      return { differingBytes, totalBytes: before.length, diagnostics: [...diagnostics] };
    },
    lib: {
      WebGlRenderer,
      GlyphAtlas,
      TerminalScreen,
      VtParser,
      encodeUtf8,
      FrameBuilder,
      createPalette,
      fontFamily,
      theme: THEME,
    },
  };
}

export function RenderTestView() {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [status, setStatus] = useState('loading fonts');

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const fontFamily = terminalFontFamily();
    let cancelled = false;
    loadTerminalFonts(fontFamily, FONT_SIZE)
      .then(() => {
        if (cancelled) return;
        window.__renderTest = startTest(canvas, fontFamily);
        setStatus('ready');
      })
      .catch((error: unknown) =>
        setStatus(`error: ${error instanceof Error ? error.message : String(error)}`),
      );
    return () => {
      cancelled = true;
    };
  }, []);

  return (
    <main
      style={{
        background: THEME.background,
        color: THEME.foreground,
        minHeight: '100%',
        padding: 16,
      }}
    >
      <div data-testid="render-test-status" style={{ fontSize: 12, marginBottom: 8 }}>
        {status}
      </div>
      <canvas ref={canvasRef} data-testid="render-test-canvas" style={{ display: 'block' }} />
    </main>
  );
}
