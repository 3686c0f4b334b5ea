// A 2D context stand-in for running the glyph atlas in node (tests and the CPU benchmark). It
// measures text with fixed proportions of the font size and records what is drawn. Like a real
// canvas on a system with a colour emoji font, it reads back coloured pixels where an emoji
// (a text with the emoji presentation selector or from the pictograph planes) or a text of
// `colourTexts` was drawn, and grey ones for any other text. Drawing one fake's canvas into
// another copies what was drawn on it, moved by the destination offset.

import type { AtlasContext } from './atlasMetrics';

export interface FakeTextMetrics {
  /** Advance of one character as a fraction of the pixel size. */
  advance: number;
  ascent: number;
  descent: number;
}

export interface DrawnText {
  text: string;
  x: number;
  y: number;
  font: string;
}

const DEFAULT_METRICS: FakeTextMetrics = { advance: 0.6, ascent: 0.75, descent: 0.25 };

/** What the fake font draws beyond its metrics; contexts of one factory share it, as a font is shared. */
export interface FakeFont {
  /** Texts the fake's font draws in colour (an emoji font's glyphs). */
  readonly colourTexts: Set<string>;
  /** Ink reaching left of the origin, by text (an italic f, say). */
  readonly inkLeft: Map<string, number>;
}

const newFont = (): FakeFont => ({ colourTexts: new Set(), inkLeft: new Map() });

/** The fake context behind each fake canvas, for drawImage. */
const contextOf = new WeakMap<object, FakeAtlasContext>();

/** What an area read back held: its texts and coloured places, relative to its top-left. */
interface Snapshot {
  drawn: DrawnText[];
  colourAt: { x: number; y: number }[];
}
const snapshotOf = new WeakMap<object, Snapshot>();

function pixelSize(font: string): number {
  const match = /(\d+(?:\.\d+)?)px/.exec(font);
  return match ? Number(match[1]) : 10;
}

export class FakeAtlasContext {
  font = '10px monospace';
  fillStyle: string | CanvasGradient | CanvasPattern = '#000000';
  strokeStyle: string | CanvasGradient | CanvasPattern = '#000000';
  lineWidth = 1;
  lineCap: CanvasLineCap = 'butt';
  lineJoin: CanvasLineJoin = 'miter';
  textBaseline: CanvasTextBaseline = 'alphabetic';
  imageSmoothingEnabled = true;
  imageSmoothingQuality: ImageSmoothingQuality = 'low';
  globalCompositeOperation: GlobalCompositeOperation = 'source-over';
  readonly colourTexts: Set<string>;
  /** Where coloured text was drawn: its pen position. */
  private readonly colourAt: { x: number; y: number }[] = [];
  readonly canvas: HTMLCanvasElement | OffscreenCanvas;
  readonly drawn: DrawnText[] = [];
  readonly inkLeft: Map<string, number>;
  fills = 0;

  constructor(
    width: number,
    height: number,
    private readonly metrics: FakeTextMetrics = DEFAULT_METRICS,
    font: FakeFont = newFont(),
  ) {
    this.colourTexts = font.colourTexts;
    this.inkLeft = font.inkLeft;
    this.canvas = { width, height } as unknown as HTMLCanvasElement;
    contextOf.set(this.canvas, this);
  }

  measureText(text: string): TextMetrics {
    const px = pixelSize(this.font);
    const width = [...text].length * this.metrics.advance * px;
    return {
      width,
      actualBoundingBoxLeft: this.inkLeft.get(text) ?? 0,
      actualBoundingBoxRight: width,
      actualBoundingBoxAscent: this.metrics.ascent * px,
      actualBoundingBoxDescent: this.metrics.descent * px,
      fontBoundingBoxAscent: this.metrics.ascent * px,
      fontBoundingBoxDescent: this.metrics.descent * px,
    } as TextMetrics;
  }

  fillText(text: string, x: number, y: number): void {
    this.drawn.push({ text, x, y, font: this.font });
    if (this.colourTexts.has(text) || /\uFE0F|[\u{1F300}-\u{1FAFF}]/u.test(text)) {
      this.colourAt.push({ x, y });
    }
  }

  /** The area's pixels, all red when coloured text was drawn inside it, else all white. */
  getImageData(x: number, y: number, width: number, height: number): ImageData {
    const inside = this.colourAt.some(
      (p) => p.x >= x && p.x < x + width && p.y >= y && p.y < y + height,
    );
    const data = new Uint8ClampedArray(width * height * 4).fill(255);
    if (inside) for (let i = 1; i < data.length; i += 4) data[i] = data[i + 1] = 0;
    const image = { data, width, height, colorSpace: 'srgb' } as ImageData;
    const within = (p: { x: number; y: number }) =>
      p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    const relative = <T extends { x: number; y: number }>(p: T): T => ({
      ...p,
      x: p.x - x,
      y: p.y - y,
    });
    snapshotOf.set(image, {
      drawn: this.drawn.filter(within).map(relative),
      colourAt: this.colourAt.filter(within).map(relative),
    });
    return image;
  }

  /**
   * Writes the rectangle (dirtyX, dirtyY, width, height) of an image read back from a fake at
   * (x + dirtyX, y + dirtyY): what was drawn there goes, the image's texts inside it come along.
   */
  putImageData(
    image: ImageData,
    x: number,
    y: number,
    dirtyX = 0,
    dirtyY = 0,
    dirtyWidth = image.width,
    dirtyHeight = image.height,
  ): void {
    const snapshot = snapshotOf.get(image);
    if (!snapshot)
      throw new Error('FakeAtlasContext: putImageData takes an image read from a fake');
    const left = x + dirtyX;
    const top = y + dirtyY;
    const outside = (p: { x: number; y: number }) =>
      p.x < left || p.x >= left + dirtyWidth || p.y < top || p.y >= top + dirtyHeight;
    this.drawn.splice(0, this.drawn.length, ...this.drawn.filter(outside));
    this.colourAt.splice(0, this.colourAt.length, ...this.colourAt.filter(outside));
    const inDirty = (p: { x: number; y: number }) =>
      p.x >= dirtyX && p.x < dirtyX + dirtyWidth && p.y >= dirtyY && p.y < dirtyY + dirtyHeight;
    const placed = <T extends { x: number; y: number }>(p: T): T => ({
      ...p,
      x: p.x + x,
      y: p.y + y,
    });
    this.drawn.push(...snapshot.drawn.filter(inDirty).map(placed));
    this.colourAt.push(...snapshot.colourAt.filter(inDirty).map(placed));
  }

  /** Paints over what was drawn in the rectangle, unless it paints behind it. */
  fillRect(x = 0, y = 0, width = 0, height = 0): void {
    this.fills++;
    if (this.globalCompositeOperation !== 'destination-over') this.erase(x, y, width, height);
  }

  clearRect(x = 0, y = 0, width = 0, height = 0): void {
    this.erase(x, y, width, height);
  }

  private erase(x: number, y: number, width: number, height: number): void {
    const outside = (p: { x: number; y: number }) =>
      p.x < x || p.x >= x + width || p.y < y || p.y >= y + height;
    this.drawn.splice(0, this.drawn.length, ...this.drawn.filter(outside));
    this.colourAt.splice(0, this.colourAt.length, ...this.colourAt.filter(outside));
  }

  /**
   * Draws another fake canvas at (x, y), or its rectangle (sx, sy, width, height) at (x, y) at
   * the same size: its drawn texts and coloured places inside that rectangle come along. The
   * 'copy' operation replaces what was here; any other blends over it.
   */
  drawImage(image: CanvasImageSource, ...place: number[]): void {
    const source = contextOf.get(image);
    if (!source) throw new Error('FakeAtlasContext: drawImage takes another fake canvas');
    let sx = 0;
    let sy = 0;
    let sw = Infinity;
    let sh = Infinity;
    let dx = place[0] ?? 0;
    let dy = place[1] ?? 0;
    if (place.length === 8) {
      [sx, sy, sw, sh, dx, dy] = place as [number, number, number, number, number, number];
      if (place[6] !== sw || place[7] !== sh)
        throw new Error('FakeAtlasContext: drawImage copies at the same size only');
    } else if (place.length !== 2) {
      throw new Error('FakeAtlasContext: drawImage takes (x, y) or a source and a destination');
    }
    if (this.globalCompositeOperation === 'copy') {
      this.drawn.length = 0;
      this.colourAt.length = 0;
    }
    const inside = (p: { x: number; y: number }) =>
      p.x >= sx && p.x < sx + sw && p.y >= sy && p.y < sy + sh;
    const moved = <T extends { x: number; y: number }>(p: T): T => ({
      ...p,
      x: p.x - sx + dx,
      y: p.y - sy + dy,
    });
    this.drawn.push(...source.drawn.filter(inside).map(moved));
    this.colourAt.push(...source.colourAt.filter(inside).map(moved));
  }

  private readonly saved: GlobalCompositeOperation[] = [];
  save(): void {
    this.saved.push(this.globalCompositeOperation);
  }
  restore(): void {
    this.globalCompositeOperation = this.saved.pop() ?? 'source-over';
  }
  beginPath(): void {}
  rect(): void {}
  clip(): void {}
  moveTo(): void {}
  lineTo(): void {}
  quadraticCurveTo(): void {}
  arc(): void {}
  closePath(): void {}
  fill(): void {}
  stroke(): void {}
}

/**
 * A context factory for the atlas; `created` holds every context it made (the first one
 * measures, the next one is the atlas, each growth makes another), all drawing with `font`.
 */
export function fakeAtlasContexts(metrics?: FakeTextMetrics): {
  create: (width: number, height: number) => AtlasContext;
  created: FakeAtlasContext[];
  font: FakeFont;
} {
  const created: FakeAtlasContext[] = [];
  const font = newFont();
  return {
    created,
    font,
    create: (width, height) => {
      const ctx = new FakeAtlasContext(width, height, metrics, font);
      created.push(ctx);
      return ctx as unknown as AtlasContext;
    },
  };
}
