// A 2D context stand-in for running the glyph atlas in node (tests and the CPU benchmark). It
// measures text with fixed proportions of the font size and records what is drawn. Like a real
// canvas on a system with a colour emoji font, it reads back coloured pixels where an emoji
// (a text with the emoji presentation selector or from the pictograph planes) or a text of
// `colourTexts` was drawn, and grey ones for any other text.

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
  /** Texts the fake's font draws in colour (an emoji font's glyphs). */
  readonly colourTexts = new Set<string>();
  /** Where coloured text was drawn: its pen position. */
  private readonly colourAt: { x: number; y: number }[] = [];
  readonly canvas: HTMLCanvasElement | OffscreenCanvas;
  readonly drawn: DrawnText[] = [];
  /** Ink reaching left of the origin, by text (an italic f, say). */
  readonly inkLeft = new Map<string, number>();
  fills = 0;

  constructor(
    width: number,
    height: number,
    private readonly metrics: FakeTextMetrics = DEFAULT_METRICS,
  ) {
    this.canvas = { width, height } as unknown as HTMLCanvasElement;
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

  /** One pixel per call's area: red where coloured text was drawn inside it, else white. */
  getImageData(x: number, y: number, width: number, height: number): ImageData {
    const inside = this.colourAt.some(
      (p) => p.x >= x && p.x < x + width && p.y >= y && p.y < y + height,
    );
    const data = new Uint8ClampedArray(inside ? [255, 0, 0, 255] : [255, 255, 255, 255]);
    return { data, width: 1, height: 1, colorSpace: 'srgb' } as ImageData;
  }

  fillRect(): void {
    this.fills++;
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
  clearRect(): void {}
  moveTo(): void {}
  lineTo(): void {}
  quadraticCurveTo(): void {}
  arc(): void {}
  closePath(): void {}
  fill(): void {}
  stroke(): void {}
}

/** A context factory for the atlas; `created` holds every context it made (the first one measures). */
export function fakeAtlasContexts(metrics?: FakeTextMetrics): {
  create: (width: number, height: number) => AtlasContext;
  created: FakeAtlasContext[];
} {
  const created: FakeAtlasContext[] = [];
  return {
    created,
    create: (width, height) => {
      const ctx = new FakeAtlasContext(width, height, metrics);
      created.push(ctx);
      return ctx as unknown as AtlasContext;
    },
  };
}
