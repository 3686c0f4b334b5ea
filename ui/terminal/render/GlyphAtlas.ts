// The glyph atlas: every glyph the cell renderer needs, rasterised once into one square
// texture (white on black, colour glyphs in their own colours) at the render scale, packed in
// shelves. The printable ASCII set is always resident. The atlas starts small and doubles its
// side when a glyph does not fit, up to its full side, keeping every glyph where it is: the
// memory of a full atlas (a canvas and a texture of 16 MiB each at the usual scale) is taken
// only by a terminal that shows that many glyphs. When the atlas holds too many glyphs, or runs
// out of room at its full side, the least recently used quarter of its glyphs give their slots
// up to new ones (glyphs looked up in the frame being built keep theirs; a frame that limits
// its new glyphs leaves the rest blank instead); only when none can be spared is it rebuilt
// with ASCII and the more recently used half of the rest, and after five rebuilds for room it
// hands out replacement glyphs instead.

import {
  atlasSideFor,
  createAtlasContext,
  initialAtlasSideFor,
  measureCell,
  renderScaleFor,
  type AtlasContext,
  type CreateAtlasContext,
} from './atlasMetrics';
import { GLYPH_PADDING, paintGlyph, planGlyph } from './paintGlyph';
import { ShelfPacker } from './ShelfPacker';

/** One glyph image in the atlas. Every image is one device cell tall. */
export interface GlyphRect {
  /** Top-left of the image and its size, as fractions of the atlas. */
  readonly u: number;
  readonly v: number;
  readonly w: number;
  readonly h: number;
  /** Device pixels from the cell's left edge to the image's (negative for a left overhang). */
  readonly xOffset: number;
  /** Width of the image in device pixels. */
  readonly drawWidth: number;
  /** The image carries its own colours (the font drew coloured pixels) instead of coverage. */
  readonly color: boolean;
}

interface Entry extends GlyphRect {
  // The fractions change when the atlas grows; the image stays at the same device pixels.
  u: number;
  v: number;
  w: number;
  h: number;
  /** Top-left of the image, device pixels (its width is `drawWidth`). */
  readonly x: number;
  readonly y: number;
  /** The slot the image was painted in (its padding around it), device pixels. */
  readonly slotX: number;
  readonly slotY: number;
  readonly slotWidth: number;
  readonly slotHeight: number;
  /** A stand-in for a glyph that found no room: drawn properly at the next rebuild. */
  readonly replaced: boolean;
  /** Value of the use clock at the last lookup; 0 when unused since the last rebuild. */
  lastUse: number;
}

type Kind = 'normal' | 'italic' | 'wide' | 'ligature';

export const MAX_GLYPHS = 4096;
/** Rebuilds for lack of room before the atlas gives replacement glyphs instead. */
export const MAX_SPACE_EVICTIONS = 5;
const FIRST_ASCII = 0x20;
const LAST_ASCII = 0x7e;

export interface GlyphAtlasOptions {
  /** Device pixels per CSS pixel; defaults to the window's (1 when unknown). */
  devicePixelRatio?: number;
  /** The GPU's MAX_TEXTURE_SIZE; the atlas never exceeds it. */
  maxTextureSize?: number;
  createContext?: CreateAtlasContext;
  warn?: (message: string) => void;
  /**
   * Leaves the printable ASCII set to `drawAscii` instead of drawing it in the constructor: a
   * set-up in steps draws it over several tasks (under a software canvas each glyph takes a
   * read-back of its pixels, and the set held the page's thread for up to 150 ms at once).
   */
  asciiLater?: boolean;
}

export interface GlyphAtlasStats {
  glyphCount: number;
  maxGlyphs: number;
  atlasWidth: number;
  atlasHeight: number;
  atlasExhausted: boolean;
  evictionCount: number;
  renderScale: number;
  atlasSizeKB: number;
}

/** Multiplies each pixel's colour by its alpha, as the shader expects the atlas's texels. */
function premultiply(bytes: Uint8Array): void {
  for (let i = 3; i < bytes.length; i += 4) {
    const a = bytes[i] as number;
    if (a === 255) continue;
    bytes[i - 3] = Math.round(((bytes[i - 3] as number) * a) / 255);
    bytes[i - 2] = Math.round(((bytes[i - 2] as number) * a) / 255);
    bytes[i - 1] = Math.round(((bytes[i - 1] as number) * a) / 255);
  }
}

interface DirtyRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  colour: boolean;
}

/**
 * Bands of the atlas to upload for the rectangles drawn into: rectangles whose rows overlap
 * (glyphs of one shelf) are joined into one band as wide as all of them; each shelf is a band
 * of its own. The end of one shelf and the start of the next, or slots freed by glyphs no
 * longer kept wherever those were, would otherwise make one rectangle of the atlas's whole
 * width, or most of the atlas, read back and uploaded for a few glyphs.
 */
export function uploadBands(rects: readonly DirtyRect[]): DirtyRect[] {
  const sorted = [...rects].sort((a, b) => a.top - b.top);
  const bands: DirtyRect[] = [];
  for (const r of sorted) {
    const last = bands.at(-1);
    if (last && r.top < last.bottom) {
      last.left = Math.min(last.left, r.left);
      last.right = Math.max(last.right, r.right);
      last.bottom = Math.max(last.bottom, r.bottom);
      last.colour ||= r.colour;
    } else bands.push({ ...r });
  }
  return bands;
}

interface WideHalves {
  whole: Entry;
  halves: readonly [GlyphRect, GlyphRect];
}

function isPrintableAscii(text: string): boolean {
  if (text.length !== 1) return false;
  const code = text.charCodeAt(0);
  return code >= FIRST_ASCII && code <= LAST_ASCII;
}

export class GlyphAtlas {
  readonly dpr: number;
  readonly renderScale: number;
  /** CSS pixels. */
  readonly cellWidth: number;
  readonly cellHeight: number;
  readonly deviceCellWidth: number;
  readonly deviceCellHeight: number;
  readonly deviceAscent: number;
  /** Height of a font glyph's slot. */
  readonly rowHeight: number;
  /** The side the atlas grows to at most: evictions start only once it is this large. */
  readonly fullSide: number;

  texture: WebGLTexture | null = null;
  needsUpload = true;
  atlasExhausted = false;
  atlasWarned = false;
  evictionCount = 0;
  /**
   * Counts rebuilds and growths; glyph rectangles handed out before either are stale after it
   * (a rebuild moves glyphs, a growth changes the fractions that point at them).
   */
  generation = 0;
  /**
   * New glyphs that may still be drawn into the atlas before `allowNewGlyphs` is called again;
   * past it a glyph not yet drawn is handed out blank and counted in `glyphsDeferred`. Unlimited
   * unless a frame sets it.
   */
  private newGlyphsLeft = Infinity;
  /** Glyphs handed out blank since `allowNewGlyphs`, because none could be drawn then. */
  glyphsDeferred = 0;
  /** Glyphs whose slots went to new glyphs (see `recycleLeastRecent`) since the atlas was made. */
  recycledCount = 0;
  /** The use clock when the frame being built began: glyphs used since keep their slots. */
  private frameStart = 0;
  /** Slots given up by glyphs no longer kept, by size ("width x height"), for new glyphs. */
  private readonly freeSlots = new Map<string, { x: number; y: number }[]>();
  /** The blank stand-ins for glyphs not drawn yet, by width in cells (see `deferredGlyph`). */
  private readonly deferred: { entry: Entry; generation: number }[] = [];

  private readonly maps: Record<Kind, Map<string, Entry>> = {
    normal: new Map(),
    italic: new Map(),
    wide: new Map(),
    ligature: new Map(),
  };
  private readonly ascii: (Entry | undefined)[] = [];
  /** The first printable ASCII code `drawAscii` has not drawn yet. */
  private nextAscii = FIRST_ASCII;
  private readonly wideHalves = new Map<string, WideHalves>();
  private readonly ligatureSlices = new Map<string, GlyphRect[]>();
  private useClock = 0;
  private readonly packer: ShelfPacker;
  private rebuilding = false;
  private readonly warn: (message: string) => void;
  private readonly createContext: CreateAtlasContext;
  private side: number;
  private context: AtlasContext;
  /** The side of the texture's storage; 0 before the first upload (and after a lost context). */
  private uploadedSide = 0;
  /**
   * Rectangles drawn into since the last upload (right and bottom exclusive), each with whether
   * a colour glyph (pixels with alpha) was drawn in it.
   */
  private dirty: DirtyRect[] = [];

  constructor(
    readonly fontFamily: string,
    readonly fontSize: number,
    options: GlyphAtlasOptions = {},
  ) {
    if (fontFamily.trim() === '') throw new Error('Glyph atlas: the font family is empty');
    if (!Number.isFinite(fontSize) || fontSize <= 0) {
      throw new Error(
        `Glyph atlas: the font size must be a positive number of pixels, got ${fontSize}`,
      );
    }
    const create = options.createContext ?? createAtlasContext;
    this.createContext = create;
    this.warn = options.warn ?? ((message) => console.warn(message));
    this.dpr = options.devicePixelRatio ?? globalThis.devicePixelRatio ?? 1;
    this.renderScale = renderScaleFor(this.dpr);
    const metrics = measureCell(create(1, 1), fontFamily, fontSize, this.renderScale);
    this.cellWidth = metrics.cellWidth;
    this.cellHeight = metrics.cellHeight;
    this.deviceCellWidth = metrics.deviceCellWidth;
    this.deviceCellHeight = metrics.deviceCellHeight;
    this.deviceAscent = metrics.deviceAscent;
    this.rowHeight = this.deviceCellHeight + 2 * GLYPH_PADDING;
    this.fullSide = atlasSideFor(
      this.deviceCellWidth,
      this.deviceCellHeight,
      options.maxTextureSize,
    );
    this.side = initialAtlasSideFor(
      this.deviceCellWidth,
      this.deviceCellHeight,
      GLYPH_PADDING,
      this.fullSide,
    );
    this.packer = new ShelfPacker(this.side, this.side);
    this.context = this.newContext(this.side);
    this.clearCanvas();
    if (!options.asciiLater) this.drawAscii(Infinity);
  }

  /**
   * Draws up to `count` more glyphs of the printable ASCII set, in code order; answers whether
   * the whole set is drawn. A glyph asked for meanwhile is drawn once and taken as it is.
   */
  drawAscii(count: number): boolean {
    let left = count;
    for (; this.nextAscii <= LAST_ASCII && left > 0; this.nextAscii++, left--) {
      const text = String.fromCharCode(this.nextAscii);
      this.ascii[this.nextAscii] =
        this.maps.normal.get(text) ?? this.rasterise('normal', text, text, 1);
    }
    return this.nextAscii > LAST_ASCII;
  }

  /** The current side; it doubles as glyphs need room, up to `fullSide`. */
  get atlasWidth(): number {
    return this.side;
  }

  get atlasHeight(): number {
    return this.side;
  }

  /** The atlas canvas; a growth replaces it with a larger one. */
  get canvas(): HTMLCanvasElement | OffscreenCanvas {
    return this.context.canvas;
  }

  get ctx(): AtlasContext {
    return this.context;
  }

  get glyphCount(): number {
    const m = this.maps;
    return m.normal.size + m.italic.size + m.wide.size + m.ligature.size;
  }

  /**
   * From now on at most `count` glyphs not yet in the atlas are drawn; the rest are handed out
   * blank (without being stored) and counted in `glyphsDeferred`. A frame of a flood of new
   * glyphs (a CJK text scrolling by) then costs a bounded time: drawing a glyph and looking
   * at its colours takes a fraction of a millisecond each, and a screen of new ones took
   * hundreds. Infinity lifts the limit.
   */
  allowNewGlyphs(count: number): void {
    this.newGlyphsLeft = count;
    this.glyphsDeferred = 0;
  }

  /**
   * A frame is being built: every glyph looked up from now on keeps its slot until the next
   * call, so that no rectangle the frame holds is painted over by a glyph drawn after it.
   */
  startFrame(): void {
    this.frameStart = this.useClock;
  }

  /** The glyph of one cell's text, rasterised on first use; marks it as most recently used. */
  getGlyph(text: string, italic = false): GlyphRect {
    if (!italic && text.length === 1) {
      const code = text.charCodeAt(0);
      if (code <= LAST_ASCII) {
        const resident = this.ascii[code];
        if (resident) return resident;
      }
    }
    const kind: Kind = italic ? 'italic' : 'normal';
    const entry = this.maps[kind].get(text) ?? this.rasterise(kind, text, text, 1);
    if (entry !== this.deferredGlyph(1)) entry.lastUse = ++this.useClock;
    return entry;
  }

  /** A glyph two cells wide (wide and emoji characters); marks it as most recently used. */
  getWideGlyph(text: string): GlyphRect {
    const entry = this.maps.wide.get(text) ?? this.rasterise('wide', text, text, 2);
    if (entry !== this.deferredGlyph(2)) entry.lastUse = ++this.useClock;
    return entry;
  }

  getWideGlyphLeft(text: string): GlyphRect {
    return this.halvesOf(text)[0];
  }

  getWideGlyphRight(text: string): GlyphRect {
    return this.halvesOf(text)[1];
  }

  /** `renderText` drawn across `span` cells in place of the operator `sequence`. */
  getLigatureGlyph(sequence: string, renderText: string, span: number): GlyphRect {
    const key = `${span}:${sequence}`;
    return this.maps.ligature.get(key) ?? this.rasterise('ligature', key, renderText, span);
  }

  /** The `index`-th of the ligature image's `span` one-cell slices. */
  getLigatureGlyphSlice(
    sequence: string,
    renderText: string,
    span: number,
    index: number,
  ): GlyphRect {
    // Looked up for every ligature cell of every frame: the usual span needs no key built.
    const key = span === sequence.length ? sequence : `${span}:${sequence}`;
    let slices = this.ligatureSlices.get(key);
    if (!slices) {
      const whole = this.getLigatureGlyph(sequence, renderText, span);
      const w = whole.w / span;
      slices = Array.from({ length: span }, (_, i) => this.slice(whole, whole.u + i * w, w));
      if (whole !== this.deferredGlyph(span)) this.ligatureSlices.set(key, slices);
    }
    return slices[Math.max(0, Math.min(span - 1, index))] as GlyphRect;
  }

  /**
   * Uploads the atlas when it changed since the last upload; creates the texture on first use.
   * The texture takes the canvas's current size, so after a growth the same texture object is
   * given storage of the new size from the whole canvas. Otherwise only the rectangle drawn into
   * since the last upload is read out of the canvas and written into the texture: a texture
   * upload from a canvas drawn into since makes the webview copy the whole canvas (16 MiB at the
   * full side) for any band of it, 50-75 ms for two shelves against 3-5 ms for their bytes.
   */
  uploadToGPU(gl: WebGLRenderingContext | WebGL2RenderingContext): void {
    const fresh = this.texture === null;
    this.texture ??= gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    const dirty = this.dirty;
    const whole = fresh || this.uploadedSide !== this.side;
    this.dirty = [];
    this.needsUpload = false;
    if (!whole && dirty.length === 0) return; // nothing drawn since the last upload
    if (whole) {
      // Colour glyphs keep their coverage in alpha; the shader blends premultiplied colours.
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, this.canvas);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      this.uploadedSide = this.side;
    } else {
      for (const band of uploadBands(dirty)) {
        const left = Math.max(0, band.left);
        const top = Math.max(0, band.top);
        const width = Math.min(this.side, band.right) - left;
        const height = Math.min(this.side, band.bottom) - top;
        if (width <= 0 || height <= 0) continue;
        const data = this.ctx.getImageData(left, top, width, height).data;
        const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
        // The canvas hands its pixels out unpremultiplied; only colour glyphs have any alpha.
        if (band.colour) premultiply(bytes);
        gl.texSubImage2D(
          gl.TEXTURE_2D,
          0,
          left,
          top,
          width,
          height,
          gl.RGBA,
          gl.UNSIGNED_BYTE,
          bytes,
        );
      }
    }
    // Glyphs are drawn texel for pixel (the canvas's backing store is at the render scale, as
    // the atlas is), so the texture is never minified and needs no mipmaps: building them cost
    // a software GL a quarter of a second of the page's main thread at a busy start, again at
    // every upload of new glyphs, and a third more texture memory.
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  }

  /** After a lost context: the texture is gone with it and must be created and uploaded again. */
  forgetTexture(): void {
    this.texture = null;
    this.uploadedSide = 0;
    this.needsUpload = true;
  }

  /** A rectangle of the canvas drawn into since the last upload (right and bottom exclusive). */
  private markDirty(
    left: number,
    top: number,
    right: number,
    bottom: number,
    colour = false,
  ): void {
    // A glyph next to the last one drawn (the usual case) widens its rectangle.
    const last = this.dirty.at(-1);
    if (last && last.top === top && last.bottom === bottom && last.right === left) {
      last.right = right;
      last.colour ||= colour;
    } else this.dirty.push({ left, top, right, bottom, colour });
    this.needsUpload = true;
  }

  /**
   * Rebuilds the atlas with the printable ASCII set and the more recently used half (rounded
   * up) of the other glyphs looked up since the last rebuild, two-cell ones included (a CJK
   * text keeps the glyphs it shows). Ligature glyphs are not kept; they are drawn again when
   * next asked for. Kept glyphs are copied from the old canvas into a new one, packed anew:
   * the old canvas's pixels are read once and each slot is written from them, a small part of
   * what drawing the glyph again and reading its colours costs.
   */
  evictAndRebuild(): void {
    this.evictionCount++;
    this.generation++;
    const used: { kind: Kind; text: string; entry: Entry }[] = [];
    const ascii: { text: string; entry: Entry }[] = [];
    for (const kind of ['normal', 'italic', 'wide'] as const) {
      for (const [text, entry] of this.maps[kind]) {
        if (kind === 'normal' && isPrintableAscii(text)) ascii.push({ text, entry });
        else if (entry.lastUse > 0) used.push({ kind, text, entry });
      }
    }
    used.sort((a, b) => b.entry.lastUse - a.entry.lastUse);
    const kept = used.slice(0, Math.ceil(used.length / 2)).reverse();
    for (const map of Object.values(this.maps)) map.clear();
    this.ascii.length = 0;
    this.wideHalves.clear();
    this.ligatureSlices.clear();
    this.packer.reset();
    this.freeSlots.clear();
    this.atlasExhausted = false;
    const old = this.context;
    let usedHeight = 0;
    for (const { entry } of [...ascii, ...kept])
      usedHeight = Math.max(usedHeight, entry.slotY + entry.slotHeight);
    // One read of the old pixels: drawing a canvas into another takes the whole canvas each time.
    const pixels = usedHeight > 0 ? old.getImageData(0, 0, this.side, usedHeight) : null;
    this.context = this.newContext(this.side);
    this.clearCanvas();
    this.rebuilding = true;
    try {
      for (const { text, entry } of ascii) {
        const copy = entry.replaced || !pixels ? null : this.copyFrom(pixels, entry);
        if (copy) this.maps.normal.set(text, copy);
        this.ascii[text.charCodeAt(0)] = copy ?? this.rasterise('normal', text, text, 1);
      }
      for (const { kind, text, entry } of kept) {
        const copy = entry.replaced || !pixels ? null : this.copyFrom(pixels, entry);
        if (copy) this.maps[kind].set(text, copy);
        else this.rasterise(kind, text, text, kind === 'wide' ? 2 : 1);
      }
    } finally {
      this.rebuilding = false;
      // Let the old pixels go now rather than when the canvas is collected.
      old.canvas.width = 0;
      old.canvas.height = 0;
    }
    this.needsUpload = true;
  }

  /**
   * Copies a glyph's slot from the pixels of the canvas before a rebuild into the next free
   * place of the current one; null when no place is left (the caller draws it, or hands out a
   * stand-in). The pixels replace what was there, transparency of colour glyphs included.
   */
  private copyFrom(pixels: ImageData, entry: Entry): Entry | null {
    const { slotX, slotY, slotWidth, slotHeight } = entry;
    const place = this.packer.place(slotWidth, slotHeight);
    if (!place) return null;
    this.ctx.putImageData(
      pixels,
      place.x - slotX,
      place.y - slotY,
      slotX,
      slotY,
      slotWidth,
      slotHeight,
    );
    this.packer.commit(place.x, place.y, slotWidth, slotHeight);
    const copy: Entry = {
      ...entry,
      x: place.x + (entry.x - slotX),
      y: place.y + (entry.y - slotY),
      slotX: place.x,
      slotY: place.y,
      lastUse: 0,
    };
    this.fitFractions(copy);
    this.markDirty(place.x, place.y, place.x + slotWidth, place.y + slotHeight, copy.color);
    return copy;
  }

  getStats(): GlyphAtlasStats {
    return {
      glyphCount: this.glyphCount,
      maxGlyphs: MAX_GLYPHS,
      atlasWidth: this.atlasWidth,
      atlasHeight: this.atlasHeight,
      atlasExhausted: this.atlasExhausted,
      evictionCount: this.evictionCount,
      renderScale: this.renderScale,
      atlasSizeKB: Math.round((this.atlasWidth * this.atlasHeight * 4) / 1024),
    };
  }

  // ---- rasterising ----------------------------------------------------------------------------

  private clearCanvas(): void {
    this.ctx.fillStyle = '#000000';
    this.ctx.fillRect(0, 0, this.atlasWidth, this.atlasHeight);
    this.markDirty(0, 0, this.side, this.side);
  }

  private newContext(side: number): AtlasContext {
    const ctx = this.createContext(side, side);
    Object.assign(ctx as unknown as Record<string, unknown>, {
      imageSmoothingEnabled: true,
      imageSmoothingQuality: 'high',
      textRendering: 'optimizeLegibility',
      fontKerning: 'normal',
      letterSpacing: '0px',
      wordSpacing: '0px',
      lang: 'en',
    });
    return ctx;
  }

  /**
   * Doubles the side (at most to the full side): the old canvas is copied into the top-left of
   * a new one, so every glyph keeps its device pixels, and the new room is filled black. The
   * fractions of every glyph follow the new side; rectangles handed out before are stale.
   */
  private grow(): void {
    const oldSide = this.side;
    const side = Math.min(oldSide * 2, this.fullSide);
    const old = this.context;
    const ctx = this.newContext(side);
    ctx.save();
    // A plain copy, not a blend: colour glyphs keep their transparent pixels as they are.
    ctx.globalCompositeOperation = 'copy';
    ctx.drawImage(old.canvas, 0, 0);
    ctx.restore();
    ctx.fillStyle = '#000000';
    ctx.fillRect(oldSide, 0, side - oldSide, oldSide);
    ctx.fillRect(0, oldSide, side, side - oldSide);
    // Let the old pixels go now rather than when the canvas is collected.
    old.canvas.width = 0;
    old.canvas.height = 0;
    this.context = ctx;
    this.side = side;
    this.packer.grow(side, side);
    for (const map of Object.values(this.maps))
      for (const entry of map.values()) this.fitFractions(entry);
    this.wideHalves.clear();
    this.ligatureSlices.clear();
    this.generation++;
    this.needsUpload = true;
  }

  private fitFractions(entry: Entry): void {
    entry.u = entry.x / this.side;
    entry.v = entry.y / this.side;
    entry.w = entry.drawWidth / this.side;
    entry.h = this.deviceCellHeight / this.side;
  }

  private defer(cells: number): Entry {
    this.glyphsDeferred++;
    return this.deferredGlyph(cells);
  }

  /**
   * The stand-in for a glyph not drawn yet (see `allowNewGlyphs`): the space's blank slot,
   * `cells` wide. One per width, kept until the next rebuild or growth moves the space.
   */
  private deferredGlyph(cells: number): Entry {
    let blank = this.deferred[cells];
    if (blank === undefined || blank.generation !== this.generation) {
      const space = this.ascii[FIRST_ASCII] as Entry;
      blank = {
        entry: { ...space, w: 0, xOffset: 0, drawWidth: this.deviceCellWidth * cells, lastUse: 0 },
        generation: this.generation,
      };
      this.deferred[cells] = blank;
    }
    return blank.entry;
  }

  /** Draws `drawText` over `cells` cells and stores it under `key` in the kind's table. */
  private rasterise(kind: Kind, key: string, drawText: string, cells: number): Entry {
    // While new glyphs are limited, neither is a rebuild started: it draws half the atlas again.
    const limited = !this.rebuilding && this.newGlyphsLeft !== Infinity;
    if (limited && (this.newGlyphsLeft <= 0 || this.glyphCount >= MAX_GLYPHS))
      return this.defer(cells);
    // Too many glyphs: the least recently used give their slots up, without a rebuild.
    if (!this.rebuilding && this.glyphCount >= MAX_GLYPHS) this.recycleLeastRecent();
    if (!this.rebuilding) this.newGlyphsLeft--;
    if (this.glyphCount >= MAX_GLYPHS) {
      if (!this.rebuilding) this.evictAndRebuild();
      if (this.glyphCount >= MAX_GLYPHS)
        return this.replacement(kind, key, drawText, cells, 'glyph-count');
    }
    const plan = planGlyph(this.ctx, this, drawText, cells, kind === 'italic', kind === 'ligature');
    const { slotWidth, slotHeight, padding } = plan;
    // A slot wider than the full atlas never fits, however much it grows or is evicted.
    const hopeless = slotWidth > this.fullSide;
    // A freed slot of this size, else new room, else a larger freed slot.
    let free = hopeless ? null : this.takeFreeSlot(slotWidth, slotHeight, true);
    let place = free ?? (hopeless ? null : this.packer.place(slotWidth, slotHeight));
    while (!place && !hopeless && this.side < this.fullSide) {
      this.grow();
      place = this.packer.place(slotWidth, slotHeight);
    }
    if (!place && !hopeless) place = free = this.takeFreeSlot(slotWidth, slotHeight, false);
    // No room at the full side: the slots of the least recently used glyphs, without a rebuild.
    // Not while new glyphs are limited (a flood): a flood of new glyphs (CJK text scrolling by)
    // would draw its limit in every frame, most of them scrolled away before the next one,
    // and such frames took twice as long; once it fills the atlas, a flood's frames draw only
    // glyphs the atlas has, and the first frame without a limit draws the rest.
    const fit = { width: slotWidth, height: slotHeight };
    if (!place && !hopeless && !limited && !this.rebuilding && this.recycleLeastRecent(fit))
      place = free = this.takeFreeSlot(slotWidth, slotHeight, false);
    if (!place) {
      if (limited && !hopeless && this.evictionCount < MAX_SPACE_EVICTIONS)
        return this.defer(cells);
      if (hopeless || this.rebuilding || this.evictionCount >= MAX_SPACE_EVICTIONS) {
        return this.replacement(kind, key, drawText, cells, 'atlas-space');
      }
      this.evictAndRebuild();
      return this.rasterise(kind, key, drawText, cells);
    }
    const { x: slotX, y: slotY } = place;
    // A freed slot may be larger than this glyph's: what the glyph does not paint of it is black.
    const slot = free ?? { width: slotWidth, height: slotHeight };
    if (free) {
      this.ctx.fillStyle = '#000000';
      this.ctx.fillRect(slotX, slotY, free.width, free.height);
    }
    const color = paintGlyph(this.ctx, this, plan, slotX, slotY);

    const entry: Entry = {
      u: 0,
      v: 0,
      w: 0,
      h: 0,
      x: slotX + padding,
      y: slotY + padding,
      xOffset: 0 - plan.left,
      drawWidth: plan.imageWidth,
      color,
      slotX,
      slotY,
      slotWidth: slot.width,
      slotHeight: slot.height,
      replaced: false,
      lastUse: 0,
    };
    this.fitFractions(entry);
    this.maps[kind].set(key, entry);
    if (!free) this.packer.commit(slotX, slotY, slotWidth, slotHeight);
    this.markDirty(slotX, slotY, slotX + slot.width, slotY + slot.height, color);
    return entry;
  }

  /**
   * Takes the least recently used quarter (rounded up) of the glyphs that may give their slots
   * up out of the atlas and keeps their slots for new glyphs; false when no glyph may. Printable
   * ASCII stays, as do glyphs looked up since `startFrame` (the frame being built holds their
   * rectangles), ligatures (a frame looks their slices up without marking a use), replacement
   * glyphs (they point at another glyph's slot) and "?" (replacement glyphs point at it). With
   * `fit`, a slot that holds it is among those freed: the quarter goes on to the least
   * recently used glyph whose slot does; false, freeing none, when no such glyph may go.
   */
  private recycleLeastRecent(fit?: { width: number; height: number }): boolean {
    const candidates: { kind: Kind; key: string; entry: Entry }[] = [];
    for (const kind of ['normal', 'italic', 'wide'] as const) {
      for (const [key, entry] of this.maps[kind]) {
        if (entry.replaced || entry.lastUse > this.frameStart || key === '?') continue;
        if (kind === 'normal' && isPrintableAscii(key)) continue;
        candidates.push({ kind, key, entry });
      }
    }
    const holds = ({ entry }: { entry: Entry }) =>
      !fit || (entry.slotWidth >= fit.width && entry.slotHeight >= fit.height);
    if (!candidates.some(holds)) return false;
    candidates.sort((a, b) => a.entry.lastUse - b.entry.lastUse);
    const count = Math.max(Math.ceil(candidates.length / 4), candidates.findIndex(holds) + 1);
    for (const { kind, key, entry } of candidates.slice(0, count)) {
      this.maps[kind].delete(key);
      if (kind === 'wide') this.wideHalves.delete(key);
      const size = `${entry.slotWidth}x${entry.slotHeight}`;
      let places = this.freeSlots.get(size);
      if (!places) this.freeSlots.set(size, (places = []));
      places.push({ x: entry.slotX, y: entry.slotY });
    }
    this.recycledCount += count;
    return true;
  }

  /**
   * A freed slot for a slot of this size: one of the same size, else (unless `exact`) the
   * smallest that holds it (a larger slot stays that large, to be given up whole again). Null
   * when none does.
   */
  private takeFreeSlot(
    slotWidth: number,
    slotHeight: number,
    exact: boolean,
  ): { x: number; y: number; width: number; height: number } | null {
    if (this.freeSlots.size === 0) return null;
    let best: { size: string; width: number; height: number } | null = null;
    for (const [size, places] of this.freeSlots) {
      if (places.length === 0) continue;
      const [width, height] = size.split('x').map(Number) as [number, number];
      if (width < slotWidth || height < slotHeight) continue;
      if (exact && (width !== slotWidth || height !== slotHeight)) continue;
      if (!best || width * height < best.width * best.height) best = { size, width, height };
      if (width === slotWidth && height === slotHeight) break;
    }
    if (!best) return null;
    const places = this.freeSlots.get(best.size) as { x: number; y: number }[];
    // Oldest first: the slots freed together lie together, and so do their uploads.
    const place = places.shift() as { x: number; y: number };
    if (places.length === 0) this.freeSlots.delete(best.size);
    return { ...place, width: best.width, height: best.height };
  }

  private replacement(kind: Kind, key: string, text: string, cells: number, reason: string): Entry {
    this.atlasExhausted = true;
    if (!this.atlasWarned) {
      this.atlasWarned = true;
      this.warn(
        `Glyph atlas exhausted (${reason}) while rasterizing "${text}". Falling back to replacement glyphs.`,
      );
    }
    const stand =
      cells === 2
        ? this.maps.wide.get('?')
        : text.trim() === ''
          ? this.maps.normal.get(' ')
          : this.maps.normal.get('?');
    const entry: Entry = stand
      ? { ...stand, replaced: true, lastUse: 0 }
      : {
          u: 0,
          v: 0,
          w: 0,
          h: 0,
          x: 0,
          y: 0,
          xOffset: 0,
          drawWidth: this.deviceCellWidth * cells,
          color: false,
          slotX: 0,
          slotY: 0,
          slotWidth: 0,
          slotHeight: 0,
          replaced: true,
          lastUse: 0,
        };
    this.fitFractions(entry);
    this.maps[kind].set(key, entry);
    return entry;
  }

  private slice(whole: GlyphRect, u: number, w: number): GlyphRect {
    return {
      u,
      v: whole.v,
      w,
      h: whole.h,
      xOffset: 0,
      drawWidth: this.deviceCellWidth,
      color: whole.color,
    };
  }

  private halvesOf(text: string): readonly [GlyphRect, GlyphRect] {
    let halves = this.wideHalves.get(text);
    if (!halves) {
      const whole = this.maps.wide.get(text) ?? this.rasterise('wide', text, text, 2);
      const w = whole.w / 2;
      halves = {
        whole,
        halves: [this.slice(whole, whole.u, w), this.slice(whole, whole.u + w, w)],
      };
      if (whole === this.deferredGlyph(2)) return halves.halves;
      this.wideHalves.set(text, halves);
    }
    // Both halves of a cell pair are looked up each frame; either counts as a use.
    halves.whole.lastUse = ++this.useClock;
    return halves.halves;
  }
}
