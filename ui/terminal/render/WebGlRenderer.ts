// The GPU cell renderer: draws a grid of cells on one canvas with one instanced draw call per
// frame (WebGL 2, or WebGL 1 with ANGLE_instanced_arrays). Each cell is a textured quad whose
// glyph comes from the glyph atlas; colours are resolved on the CPU each frame (FrameBuilder).
// Underlines, strike-throughs and non-block cursors are drawn by scissored clears.
//
// Default-background cells stay transparent, so the pane's own background shows through.

import type { ThemeRecord } from '../../settings/themes';
import { FrameBuilder, type CursorStyle } from './FrameBuilder';
import {
  FLOATS_PER_DECORATION,
  FLOATS_PER_INSTANCE,
  INSTANCE_ATTRIBUTES,
  INSTANCE_STRIDE_BYTES,
} from './instanceLayout';
import { FrameStats, type FrameTiming } from './FrameStats';
import { GlyphAtlas, type GlyphAtlasOptions, type GlyphAtlasStats } from './GlyphAtlas';
import {
  canvasContextRecord,
  releaseCanvasContext,
  type CanvasContextRecord,
} from './canvasContext';
import { createPalette, type RendererPalette } from './RendererPalette';
import type { RenderSource } from './RenderSource';
import { RendererView } from './RendererView';
import { FRAGMENT_SHADER, VERTEX_SHADER } from './shaders';

type Gl = WebGLRenderingContext | WebGL2RenderingContext;
export type DiagnosticLevel = 'info' | 'warn' | 'error';
export type DiagnosticHandler = (level: DiagnosticLevel, message: string, detail?: string) => void;

export interface WebGlRendererOptions extends Omit<
  GlyphAtlasOptions,
  'maxTextureSize' | 'asciiLater'
> {
  /** Clock for frame timing, milliseconds. */
  now?: () => number;
  /** Runs a task after the current one (the page's event loop: a zero-delay timer). */
  defer?: (task: () => void) => void;
  /** The context and glyph atlas, when a set-up in steps made them beforehand. */
  prepared?: { context: CanvasGl; atlas: GlyphAtlas };
}

/** A canvas's WebGL context and which version it is. */
export interface CanvasGl {
  gl: Gl;
  webgl2: boolean;
}

/** The canvas's WebGL 2 context, else WebGL 1; throws when it has neither. */
export function openContext(canvas: HTMLCanvasElement): CanvasGl {
  const gl2 = canvas.getContext('webgl2', CONTEXT_ATTRIBUTES) as WebGL2RenderingContext | null;
  const gl =
    gl2 ?? (canvas.getContext('webgl', CONTEXT_ATTRIBUTES) as WebGLRenderingContext | null);
  if (!gl) throw new Error('WebGL not available');
  return { gl, webgl2: gl2 !== null };
}

/** The GPU's largest texture side; undefined from a lost context, which answers nothing. */
function maxTextureSizeOf({ gl }: CanvasGl): number | undefined {
  return Number(gl.getParameter(gl.MAX_TEXTURE_SIZE)) || undefined;
}

/**
 * Backing store at the render scale, style size in CSS pixels. Each assignment of a canvas's
 * width or height, even of the value it has, throws its drawing buffer away and allocates a
 * cleared one (a software GL spends milliseconds of the page's main thread on it), so only a
 * changed size is assigned.
 */
function sizeCanvasTo(
  canvas: HTMLCanvasElement,
  renderScale: number,
  cssWidth: number | null,
  cssHeight: number,
): void {
  if (cssWidth !== null) {
    const width = Math.max(1, Math.round(cssWidth * renderScale));
    if (canvas.width !== width) canvas.width = width;
    const style = `${cssWidth}px`;
    if (canvas.style.width !== style) canvas.style.width = style;
  }
  const height = Math.max(1, Math.round(cssHeight * renderScale));
  if (canvas.height !== height) canvas.height = height;
  const style = `${cssHeight}px`;
  if (canvas.style.height !== style) canvas.style.height = style;
}

export interface RendererSetUpOptions extends WebGlRendererOptions {
  /**
   * The grid for the measured cell size (the pane's box), asked in the step that measures the
   * cells; the canvas is sized for it once instead of resized after.
   */
  fit?: (cellWidth: number, cellHeight: number) => { rows: number; cols: number } | null;
}

export type RendererSteps = Generator<void, WebGlRenderer, void>;

/** Glyphs of the printable ASCII set a step of a set-up draws (the set takes three steps). */
export const ASCII_GLYPHS_PER_STEP = 32;

/** Ends a set-up part-way; what it took so far is given back. */
export function abandonSetUp(steps: RendererSteps): void {
  // Only the set-up's own clean-up runs; the value is never read.
  steps.return(undefined as unknown as WebGlRenderer);
}

/**
 * A renderer set up in steps. Under a software GL each of them holds the page's main thread for
 * a while (at a high load, each for hundreds of milliseconds): the glyph atlas (the font
 * measured, then the ASCII glyphs drawn a third at a time), the context, the shaders, and the
 * atlas's upload. The caller runs one step per task so that the page answers in between; run
 * to its end at once, it is the constructor. A set-up abandoned part-way gives back what it took.
 */
export function* setUpRenderer(
  canvas: HTMLCanvasElement,
  rows: number,
  cols: number,
  fontFamily: string,
  fontSize: number,
  theme: ThemeRecord,
  options: RendererSetUpOptions = {},
): RendererSteps {
  // The atlas first: the cells it measures size the canvas before its context exists, so the
  // context makes its drawing buffer once, at that size, instead of a default one replaced at
  // once (the replacement costs as much as the first).
  let atlas = new GlyphAtlas(fontFamily, fontSize, { ...options, asciiLater: true });
  const grid = options.fit?.(atlas.cellWidth, atlas.cellHeight) ?? { rows, cols };
  yield;
  while (!atlas.drawAscii(ASCII_GLYPHS_PER_STEP)) yield;
  yield;
  const sizeForBox = () =>
    sizeCanvasTo(
      canvas,
      atlas.renderScale,
      Math.max(1, Math.floor(grid.cols) || 1) * atlas.cellWidth,
      Math.max(1, Math.floor(grid.rows) || 1) * atlas.cellHeight,
    );
  // The context is made on a canvas of one pixel and given the box's drawing buffer in a step of
  // its own: under a software GL the GL stack's start and the drawing buffer of a pane's size each
  // hold the page's thread for a while, and one after the other in one task they held it for
  // longer than a frame's worth of input may wait. Before the context exists an assignment of the
  // size costs nothing, so the style is set for the box now and the layout does not move.
  sizeForBox();
  if (canvas.width !== 1) canvas.width = 1;
  if (canvas.height !== 1) canvas.height = 1;
  const context = openContext(canvas);
  const limit = maxTextureSizeOf(context);
  // Measured before the GPU was known, the atlas may plan for more than it takes (rare).
  if (limit !== undefined && atlas.fullSide > limit) {
    atlas = new GlyphAtlas(fontFamily, fontSize, { ...options, maxTextureSize: limit });
  }
  yield;
  sizeForBox();
  yield;
  const renderer = new WebGlRenderer(canvas, grid.rows, grid.cols, fontFamily, fontSize, theme, {
    ...options,
    prepared: { context, atlas },
  });
  let finished = false;
  try {
    yield;
    renderer.uploadAtlas();
    finished = true;
    return renderer;
  } finally {
    if (!finished) renderer.dispose();
  }
}

export interface RendererStats {
  webglVersion: 1 | 2;
  instanceBufferKB: number;
  canvas: { width: number; height: number };
  views: number;
  instanceCapacity: number;
  approxInstanceBytes: number;
  atlas: GlyphAtlasStats;
  frameTiming: FrameTiming;
}

interface Instancing {
  divisor(index: number, divisor: number): void;
  drawTriangles(vertices: number, instances: number): void;
}

/** One unit quad as two triangles. */
const QUAD = new Float32Array([0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1]);
/**
 * Alpha on (default-background cells stay transparent), antialiasing off (glyphs come
 * antialiased from the atlas). Cells are drawn in order and never depth- or stencil-tested:
 * without depth and stencil (a depth buffer is on unless refused) every pane's canvas is spared
 * a buffer of its own size in device pixels.
 */
const CONTEXT_ATTRIBUTES: WebGLContextAttributes = {
  alpha: true,
  antialias: false,
  depth: false,
  stencil: false,
};

/**
 * Device pixels of width (or height) a canvas with `spareWidth` (`spareHeight`) gets beyond
 * its grid when it must grow: a drag's steps of a few pixels then find room in the buffer
 * they have. Assigning a width or height allocates a new drawing buffer, which a software GL
 * fills on the page's main thread (in a measured divider drag that took longer than
 * re-wrapping the history).
 */
export const SPARE_CANVAS_WIDTH_PX = 256;

/**
 * The buffer side to use for `needed` device pixels with room to spare: the current one while
 * it holds `needed`, else `needed` plus the spare. A buffer left much larger by a shrinking
 * drag is cut back by `trimCanvas` once the size holds still: cut back on every step, a drag
 * back and forth over more than the spare allocated a buffer at each turn (each one 50-350 ms
 * of the page's main thread under a software GL on a busy machine).
 */
function sideWithSpare(current: number, needed: number): number {
  return current >= needed ? current : needed + SPARE_CANVAS_WIDTH_PX;
}

/** The trimmed side for `needed` device pixels: `current` unless it is far too large. */
function trimmedSide(current: number, needed: number): number {
  return current > needed + 2 * SPARE_CANVAS_WIDTH_PX ? needed + SPARE_CANVAS_WIDTH_PX : current;
}

export class WebGlRenderer {
  private static liveContextCount = 0;

  /** Renderers created and not yet disposed; a pane releases hidden panes' contexts when this grows. */
  static liveContexts(): number {
    return WebGlRenderer.liveContextCount;
  }

  readonly gl: Gl;
  readonly isWebGl2: boolean;
  readonly atlas: GlyphAtlas;
  /** The grid the canvas was first sized for. */
  readonly initialGrid: { rows: number; cols: number };
  cursorStyle: CursorStyle = 'block';
  /**
   * Glyphs not yet in the atlas that one frame may draw into it; the others show blank in that
   * frame (see GlyphAtlas.allowNewGlyphs) and are counted in `glyphsDeferred`.
   */
  newGlyphsPerFrame = Infinity;
  /** Cells of the last frame drawn blank because their glyphs were not drawn yet. */
  glyphsDeferred = 0;
  onDiagnostic: DiagnosticHandler | null = null;
  viewCount = 0;
  disposed = false;

  private palette: RendererPalette;
  private readonly builder = new FrameBuilder();
  private readonly stats = new FrameStats();
  private readonly now: () => number;
  private instancing!: Instancing;
  private program: WebGLProgram | null = null;
  private quadBuffer: WebGLBuffer | null = null;
  private instanceBuffer: WebGLBuffer | null = null;
  private instanceBufferBytes = 0;
  private attributes = new Map<string, number>();
  private uniforms: Record<'resolution' | 'cellSize' | 'atlas', WebGLUniformLocation | null> = {
    resolution: null,
    cellSize: null,
    atlas: null,
  };
  private contextLost = false;
  /**
   * Built on a context an earlier renderer of this canvas gave back: this renderer asks for it
   * again and repaints when it returns, without the warnings of a loss by the GPU.
   */
  private reclaiming = false;
  /** Set when a restore failed: nothing is drawn any more. */
  private broken = false;
  private readonly canvasRecord: CanvasContextRecord;
  private readonly defer: (task: () => void) => void;
  private lastSource: RenderSource | null = null;
  private lastView: RendererView | null = null;

  constructor(
    readonly canvas: HTMLCanvasElement,
    rows: number,
    cols: number,
    fontFamily: string,
    fontSize: number,
    theme: ThemeRecord,
    options: WebGlRendererOptions = {},
  ) {
    this.now = options.now ?? (() => performance.now());
    this.defer = options.defer ?? ((task) => void setTimeout(task, 0));
    const context = options.prepared?.context ?? openContext(canvas);
    const gl = context.gl;
    this.gl = gl;
    this.isWebGl2 = context.webgl2;
    this.canvasRecord = canvasContextRecord(canvas);
    this.atlas =
      options.prepared?.atlas ??
      new GlyphAtlas(fontFamily, fontSize, {
        ...options,
        maxTextureSize: maxTextureSizeOf(context),
      });
    this.palette = createPalette(theme);
    const rowCount = Math.max(1, Math.floor(rows) || 1);
    const colCount = Math.max(1, Math.floor(cols) || 1);
    this.initialGrid = { rows: rowCount, cols: colCount };
    this.builder.ensureCapacity(rowCount * colCount);
    this.sizeCanvas(colCount * this.atlas.cellWidth, rowCount * this.atlas.cellHeight);
    if (gl.isContextLost()) {
      // The same canvas after an earlier renderer (another font, a pane shown again): its
      // context is still the one that renderer gave back. Frames wait until it returns.
      this.contextLost = true;
      this.reclaiming = true;
      if (this.canvasRecord.lossDelivered) this.requestRestore();
      // Otherwise the lost event is still on its way; onContextLost asks once it has passed.
    } else {
      this.canvasRecord.loseContext = gl.getExtension('WEBGL_lose_context');
      this.setUpGl();
      // A set-up in steps uploads the atlas in a step of its own.
      if (!options.prepared) this.uploadAtlas();
    }
    canvas.addEventListener('webglcontextlost', this.onContextLost);
    canvas.addEventListener('webglcontextrestored', this.onContextRestored);
    WebGlRenderer.liveContextCount++;
  }

  get metrics(): { cellWidth: number; cellHeight: number; renderScale: number } {
    return {
      cellWidth: this.atlas.cellWidth,
      cellHeight: this.atlas.cellHeight,
      renderScale: this.atlas.renderScale,
    };
  }

  get cellWidth(): number {
    return this.atlas.cellWidth;
  }

  get cellHeight(): number {
    return this.atlas.cellHeight;
  }

  get canvasSize(): { width: number; height: number } {
    return { width: this.canvas.width, height: this.canvas.height };
  }

  createView(rows: number, cols: number): RendererView {
    this.viewCount++;
    return new RendererView(this, rows, cols);
  }

  setTheme(theme: ThemeRecord): void {
    this.palette = createPalette(theme);
  }

  /**
   * When set, the canvas may be wider than the grid, by SPARE_CANVAS_WIDTH_PX device pixels
   * after it grew and by more after it shrank (until `trimCanvas`), and its parent must clip
   * it: a width that changes on every step of a divider drag then keeps its drawing buffer
   * (cells are drawn from the left edge, the rest of the buffer is cleared to transparent).
   */
  spareWidth = false;

  /**
   * The same for the height: a drag of a horizontal divider, or of the window's bottom edge,
   * changes the row count on every step. Cells are drawn from the top edge.
   */
  spareHeight = false;

  /** The grid's size in CSS pixels, which the canvas may exceed by its spare. */
  private readonly neededCss = { width: 0, height: 0 };

  /**
   * Backing store at the render scale, style size in CSS pixels. Each assignment of a canvas's
   * width or height, even of the value it has, throws its drawing buffer away and allocates a
   * cleared one (a software GL spends milliseconds of the page's main thread on it), so only a
   * changed size is assigned.
   */
  sizeCanvas(cssWidth: number, cssHeight: number): void {
    this.neededCss.width = cssWidth;
    const needed = Math.max(1, Math.round(cssWidth * this.atlas.renderScale));
    this.setCanvasSide(
      'width',
      this.spareWidth ? sideWithSpare(this.canvas.width, needed) : needed,
    );
    this.sizeCanvasHeight(cssHeight);
  }

  sizeCanvasHeight(cssHeight: number): void {
    if (!this.spareHeight) {
      sizeCanvasTo(this.canvas, this.atlas.renderScale, null, cssHeight);
      return;
    }
    this.neededCss.height = cssHeight;
    const needed = Math.max(1, Math.round(cssHeight * this.atlas.renderScale));
    this.setCanvasSide('height', sideWithSpare(this.canvas.height, needed));
  }

  /**
   * Cuts a drawing buffer that a shrinking size left far larger than its grid back to the
   * grid and the spare. True when it did: the new buffer is blank and must be drawn.
   */
  trimCanvas(): boolean {
    const scale = this.atlas.renderScale;
    const { width, height } = this.canvas;
    if (this.spareWidth)
      this.setCanvasSide(
        'width',
        trimmedSide(width, Math.max(1, Math.round(this.neededCss.width * scale))),
      );
    if (this.spareHeight)
      this.setCanvasSide(
        'height',
        trimmedSide(height, Math.max(1, Math.round(this.neededCss.height * scale))),
      );
    return this.canvas.width !== width || this.canvas.height !== height;
  }

  /** One side of the drawing buffer, and its box: the grid's size, or the buffer's with a spare. */
  private setCanvasSide(side: 'width' | 'height', pixels: number): void {
    if (this.canvas[side] !== pixels) this.canvas[side] = pixels;
    const css = this.neededCss[side];
    const scale = this.atlas.renderScale;
    const style = `${pixels === Math.max(1, Math.round(css * scale)) ? css : pixels / scale}px`;
    if (this.canvas.style[side] !== style) this.canvas.style[side] = style;
  }

  /**
   * Puts the glyph atlas on the GPU now rather than in the first frame (a set-up in steps gives
   * it a task of its own). Nothing happens on a lost context: the restore uploads it.
   */
  uploadAtlas(): void {
    if (this.disposed || this.contextLost || this.broken || !this.atlas.needsUpload) return;
    this.atlas.uploadToGPU(this.gl);
  }

  ensureInstanceCapacity(cells: number): void {
    this.builder.ensureCapacity(cells);
  }

  /** Draws one frame and remembers source and view for repainting after a restored context. */
  drawGrid(source: RenderSource, view: RendererView): void {
    this.lastSource = source;
    this.lastView = view;
    if (this.disposed || this.contextLost || this.broken) return;
    const start = this.now();
    const builder = this.builder;
    this.atlas.startFrame();
    this.atlas.allowNewGlyphs(this.newGlyphsPerFrame);
    try {
      builder.build(source, view, this.palette, this.atlas, this.cursorStyle);
    } finally {
      this.glyphsDeferred = this.atlas.glyphsDeferred;
      this.atlas.allowNewGlyphs(Infinity);
    }
    this.submit();
    this.stats.record(this.now() - start);
  }

  getStats(): RendererStats {
    return {
      webglVersion: this.isWebGl2 ? 2 : 1,
      instanceBufferKB: Math.round(this.instanceBufferBytes / 1024),
      canvas: this.canvasSize,
      views: this.viewCount,
      instanceCapacity: this.builder.capacity,
      approxInstanceBytes: this.builder.capacity * INSTANCE_STRIDE_BYTES,
      atlas: this.atlas.getStats(),
      frameTiming: this.stats.summary(),
    };
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    WebGlRenderer.liveContextCount--;
    this.canvas.removeEventListener('webglcontextlost', this.onContextLost);
    this.canvas.removeEventListener('webglcontextrestored', this.onContextRestored);
    const gl = this.gl;
    gl.deleteProgram(this.program);
    gl.deleteBuffer(this.quadBuffer);
    gl.deleteBuffer(this.instanceBuffer);
    gl.deleteTexture(this.atlas.texture);
    this.atlas.forgetTexture();
    // The context keeps two buffers of the canvas's size (the one drawn into and the one
    // shown) until the canvas itself is collected, which for an ended pane's canvas may be long
    // after: at a window's size, 5 MB each under a software GL. A 1 x 1 canvas gives them back
    // now. Only a live context shrinks them; the next renderer on this canvas sizes it again.
    if (!gl.isContextLost()) {
      this.canvas.width = 1;
      this.canvas.height = 1;
    }
    // Hand the context back now rather than when the canvas is collected: pages get only a few.
    // The next renderer on this canvas gets the same context and restores it.
    releaseCanvasContext(this.canvas, gl);
  }

  // ---- GL set-up --------------------------------------------------------------------------

  private setUpGl(): void {
    const gl = this.gl;
    if (this.isWebGl2) {
      const gl2 = gl as WebGL2RenderingContext;
      this.instancing = {
        divisor: (index, divisor) => gl2.vertexAttribDivisor(index, divisor),
        drawTriangles: (vertices, instances) =>
          gl2.drawArraysInstanced(gl2.TRIANGLES, 0, vertices, instances),
      };
    } else {
      const ext = gl.getExtension('ANGLE_instanced_arrays');
      if (!ext) throw new Error('ANGLE_instanced_arrays not available');
      this.instancing = {
        divisor: (index, divisor) => ext.vertexAttribDivisorANGLE(index, divisor),
        drawTriangles: (vertices, instances) =>
          ext.drawArraysInstancedANGLE(gl.TRIANGLES, 0, vertices, instances),
      };
    }
    const program = gl.createProgram();
    const vertex = this.compile(gl.VERTEX_SHADER, VERTEX_SHADER);
    const fragment = this.compile(gl.FRAGMENT_SHADER, FRAGMENT_SHADER);
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    gl.deleteShader(vertex);
    gl.deleteShader(fragment);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      const log = gl.getProgramInfoLog(program) ?? '';
      gl.deleteProgram(program);
      throw new Error(`Shader link failed: ${log}`);
    }
    this.program = program;
    this.attributes.clear();
    for (const name of ['a_position', ...INSTANCE_ATTRIBUTES.map((a) => a.name)]) {
      this.attributes.set(name, gl.getAttribLocation(program, name));
    }
    this.uniforms = {
      resolution: gl.getUniformLocation(program, 'u_resolution'),
      cellSize: gl.getUniformLocation(program, 'u_cellSize'),
      atlas: gl.getUniformLocation(program, 'u_atlas'),
    };
    this.quadBuffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quadBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, QUAD, gl.STATIC_DRAW);
    this.instanceBuffer = gl.createBuffer();
    this.instanceBufferBytes = 0;
    gl.enable(gl.BLEND);
    // The fragment shader writes premultiplied colour.
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    gl.clearColor(0, 0, 0, 0);
  }

  private compile(type: number, source: string): WebGLShader {
    const gl = this.gl;
    const shader = gl.createShader(type);
    if (!shader) throw new Error('Shader compile failed: no shader object (context lost?)');
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
      const log = gl.getShaderInfoLog(shader) ?? '';
      gl.deleteShader(shader);
      throw new Error(`Shader compile failed: ${log}`);
    }
    return shader;
  }

  // ---- one frame on the GPU -----------------------------------------------------------------

  private submit(): void {
    const gl = this.gl;
    const builder = this.builder;
    const atlas = this.atlas;
    if (atlas.needsUpload) atlas.uploadToGPU(gl);

    gl.bindBuffer(gl.ARRAY_BUFFER, this.instanceBuffer);
    const drawn = builder.drawnInstances();
    const usedFloats = drawn.count * FLOATS_PER_INSTANCE;
    if (usedFloats * 4 > this.instanceBufferBytes) {
      gl.bufferData(gl.ARRAY_BUFFER, builder.instances.byteLength, gl.DYNAMIC_DRAW);
      this.instanceBufferBytes = builder.instances.byteLength;
    }
    if (usedFloats > 0) gl.bufferSubData(gl.ARRAY_BUFFER, 0, drawn.data.subarray(0, usedFloats));

    const { width, height } = this.canvas;
    gl.viewport(0, 0, width, height);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.useProgram(this.program);
    gl.uniform2f(this.uniforms.resolution, width, height);
    gl.uniform2f(this.uniforms.cellSize, atlas.deviceCellWidth, atlas.deviceCellHeight);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, atlas.texture);
    gl.uniform1i(this.uniforms.atlas, 0);

    const position = this.attributes.get('a_position') ?? -1;
    if (position >= 0) {
      gl.bindBuffer(gl.ARRAY_BUFFER, this.quadBuffer);
      gl.enableVertexAttribArray(position);
      gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);
      this.instancing.divisor(position, 0);
    }
    gl.bindBuffer(gl.ARRAY_BUFFER, this.instanceBuffer);
    for (const { name, size, offset } of INSTANCE_ATTRIBUTES) {
      const location = this.attributes.get(name) ?? -1;
      if (location < 0) continue;
      gl.enableVertexAttribArray(location);
      gl.vertexAttribPointer(location, size, gl.FLOAT, false, INSTANCE_STRIDE_BYTES, offset);
      this.instancing.divisor(location, 1);
    }
    if (drawn.count > 0) this.instancing.drawTriangles(6, drawn.count);

    if (builder.decorationCount > 0) {
      const d = builder.decorations;
      gl.enable(gl.SCISSOR_TEST);
      for (let k = 0; k < builder.decorationCount; k++) {
        const i = k * FLOATS_PER_DECORATION;
        const [x, y, w, h] = [
          d[i] as number,
          d[i + 1] as number,
          d[i + 2] as number,
          d[i + 3] as number,
        ];
        if (w <= 0 || h <= 0) continue;
        // Scissor boxes count from the bottom of the canvas.
        gl.scissor(x, height - (y + h), w, h);
        gl.clearColor(d[i + 4] as number, d[i + 5] as number, d[i + 6] as number, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
      }
      gl.disable(gl.SCISSOR_TEST);
      gl.clearColor(0, 0, 0, 0);
    }
  }

  // ---- context loss -------------------------------------------------------------------------

  private readonly onContextLost = (event: Event): void => {
    // Without preventDefault the browser never offers the context back.
    event.preventDefault();
    this.canvasRecord.lossDelivered = true;
    this.contextLost = true;
    if (this.reclaiming) {
      // The engine allows a restore only once this event has been fully delivered.
      this.defer(() => {
        if (!this.disposed && this.contextLost) this.requestRestore();
      });
      return;
    }
    this.onDiagnostic?.('warn', 'WebGL context lost — terminal stays blank until it is restored');
  };

  /** Asks for the canvas's context back; it returns with the 'webglcontextrestored' event. */
  private requestRestore(): void {
    // Without the extension (never seen alive) the browser's own restore is all there is.
    this.canvasRecord.loseContext?.restoreContext();
  }

  private readonly onContextRestored = (): void => {
    const reclaimed = this.reclaiming;
    this.reclaiming = false;
    this.canvasRecord.lossDelivered = false;
    this.contextLost = false;
    this.canvasRecord.loseContext =
      this.gl.getExtension('WEBGL_lose_context') ?? this.canvasRecord.loseContext;
    this.atlas.forgetTexture();
    try {
      this.setUpGl();
      this.uploadAtlas();
    } catch (error) {
      this.broken = true;
      const detail = error instanceof Error ? (error.stack ?? error.message) : String(error);
      this.onDiagnostic?.(
        'error',
        'WebGL context restore failed — terminal cannot repaint',
        detail,
      );
      return;
    }
    this.broken = false;
    if (!reclaimed) this.onDiagnostic?.('warn', 'WebGL context restored — repainting');
    if (this.lastSource && this.lastView) this.drawGrid(this.lastSource, this.lastView);
  };
}
