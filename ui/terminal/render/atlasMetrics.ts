// Cell metrics of a font and the size of its glyph atlas. Glyphs are drawn supersampled: at
// least twice the CSS resolution, or the display's own resolution when that is higher.

/** The 2D canvas calls the atlas uses; a DOM canvas or OffscreenCanvas context provides them. */
export type AtlasContext = Pick<
  CanvasRenderingContext2D,
  | 'font'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'lineCap'
  | 'lineJoin'
  | 'textBaseline'
  | 'imageSmoothingEnabled'
  | 'imageSmoothingQuality'
  | 'save'
  | 'restore'
  | 'beginPath'
  | 'rect'
  | 'clip'
  | 'fillRect'
  | 'clearRect'
  | 'fillText'
  | 'drawImage'
  | 'getImageData'
  | 'putImageData'
  | 'globalCompositeOperation'
  | 'measureText'
  | 'moveTo'
  | 'lineTo'
  | 'quadraticCurveTo'
  | 'arc'
  | 'closePath'
  | 'fill'
  | 'stroke'
> & { readonly canvas: HTMLCanvasElement | OffscreenCanvas };

export type CreateAtlasContext = (width: number, height: number) => AtlasContext;

/** A 2D context on a new canvas: a detached DOM canvas (it sees the page's web fonts), else an OffscreenCanvas. */
export const createAtlasContext: CreateAtlasContext = (width, height) => {
  if (typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    // Glyphs are read back to see whether the font drew them in colour: a canvas kept in
    // memory answers that without a round trip to the GPU.
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (ctx) return ctx;
  }
  if (typeof OffscreenCanvas !== 'undefined') {
    const ctx = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    if (ctx) return ctx as unknown as AtlasContext;
  }
  throw new Error('Glyph atlas: no 2D canvas available');
};

/** Device pixels per CSS pixel that glyphs are drawn at: twice a display below 2x, else the display's. */
export function renderScaleFor(devicePixelRatio: number): number {
  const dpr = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return dpr < 2 ? dpr * 2 : dpr;
}

/** Glyph slots the atlas is sized for before its first eviction; 1.5 leaves room for shelf waste. */
const PLANNED_SLOTS = 256 * 1.5;
const MIN_ATLAS_SIDE = 2048;

/**
 * Side of the square atlas: the smallest power of two holding the planned slots and at least
 * 2048, but never above the GPU's maximum texture size.
 */
export function atlasSideFor(
  deviceCellWidth: number,
  deviceCellHeight: number,
  maxTextureSize = Infinity,
): number {
  const needed = Math.max(
    MIN_ATLAS_SIDE,
    Math.ceil(Math.sqrt(deviceCellWidth * deviceCellHeight * PLANNED_SLOTS)),
  );
  let side = 1;
  while (side < needed) side *= 2;
  if (!Number.isFinite(maxTextureSize)) return side;
  let limit = 1;
  while (limit * 2 <= maxTextureSize) limit *= 2;
  return Math.min(side, limit);
}

/**
 * Glyph slots an atlas starts with room for: the printable ASCII set and about as many other
 * glyphs again, which a first screen (a prompt, a listing, box drawing, a few symbols) seldom
 * exceeds. The atlas takes the memory of its full side only when the glyphs shown need it: a
 * 14 px font at the render scale 2 has a cell of about 18 x 40 device pixels, which starts at a
 * 512 px side (1 MiB of canvas and as much of texture, room for 250 one-cell glyphs) instead
 * of 2048 (16 MiB each).
 */
const INITIAL_SLOTS = 256;

/**
 * Side the atlas starts at: the smallest power of two whose area holds the initial slots of a
 * padded one-cell glyph, never above the full side (`atlasSideFor`), which it doubles towards
 * when glyphs no longer fit.
 */
export function initialAtlasSideFor(
  deviceCellWidth: number,
  deviceCellHeight: number,
  padding: number,
  fullSide: number,
): number {
  const slot = (deviceCellWidth + 2 * padding) * (deviceCellHeight + 2 * padding);
  const needed = Math.ceil(Math.sqrt(slot * INITIAL_SLOTS));
  let side = 1;
  while (side < needed) side *= 2;
  return Math.min(side, fullSide);
}

export interface CellMetrics {
  /** CSS pixels. */
  cellWidth: number;
  cellHeight: number;
  /** Device pixels at the render scale. */
  deviceCellWidth: number;
  deviceCellHeight: number;
  deviceAscent: number;
}

/** Average advance of digits and lower-case letters, the characters a terminal mostly shows. */
const ADVANCE_SAMPLE = '0123456789abcdefghijklmnopqrstuvwxyz';
/** Tallest ascender, deepest descender and a full-height bar. */
const HEIGHT_SAMPLE = 'Mg|';

export function fontAt(fontFamily: string, pixelSize: number, italic = false): string {
  return `${italic ? 'italic ' : ''}${pixelSize}px ${fontFamily}`;
}

function positive(value: number | undefined): value is number {
  return value !== undefined && Number.isFinite(value) && value > 0;
}

/** Measures the cell of a font at `fontSize` CSS pixels, drawn at `renderScale`. */
export function measureCell(
  ctx: AtlasContext,
  fontFamily: string,
  fontSize: number,
  renderScale: number,
): CellMetrics {
  const pixelSize = fontSize * renderScale;
  ctx.font = fontAt(fontFamily, pixelSize);
  const advance = ctx.measureText(ADVANCE_SAMPLE).width / ADVANCE_SAMPLE.length;
  const cellWidth = Math.max(1, Math.round(advance / renderScale));
  const m = ctx.measureText(HEIGHT_SAMPLE);
  let ascent = m.fontBoundingBoxAscent;
  let descent = m.fontBoundingBoxDescent;
  if (!positive(ascent) || !positive(descent)) {
    ascent = m.actualBoundingBoxAscent;
    descent = m.actualBoundingBoxDescent;
  }
  if (!positive(ascent) || !positive(descent)) {
    ascent = pixelSize * 0.8;
    descent = pixelSize * 0.25;
  }
  const cellHeight = Math.ceil((ascent + descent + 2) / renderScale);
  return {
    cellWidth,
    cellHeight,
    deviceCellWidth: Math.ceil(cellWidth * renderScale),
    deviceCellHeight: Math.ceil(cellHeight * renderScale),
    deviceAscent: Math.ceil(ascent),
  };
}
