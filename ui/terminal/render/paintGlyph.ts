// How one glyph image is laid out in its atlas slot and painted: font glyphs white on black
// with padding (italic ones with room for their overhang), colour glyphs on transparent, and
// the drawn characters as geometry filling one cell exactly. Whether a glyph is a colour one is
// decided by what the font drew, not by the character: an emoji font answers for far more
// characters (skin tones, sequences, symbols with a presentation selector) than any list names.

import { addEmojiPresentation, isEmoji } from '../core/cellWidth';
import { fontAt, type AtlasContext } from './atlasMetrics';
import { drawProceduralGlyph, isProceduralCodePoint } from './drawProceduralGlyph';

/** Device pixels of black around a font glyph, so that filtering never reads a neighbour. */
export const GLYPH_PADDING = 2;
/** Extra room for an italic glyph's ink beyond its measured box. */
const ITALIC_OVERHANG = 1;

export interface GlyphFont {
  fontFamily: string;
  fontSize: number;
  renderScale: number;
  deviceCellWidth: number;
  deviceCellHeight: number;
  deviceAscent: number;
}

export interface GlyphPlan {
  /** What is drawn: the text with its emoji presentation selector where it needs one. */
  text: string;
  codePoint: number;
  procedural: boolean;
  italic: boolean;
  /** Centre the text over its cells (a ligature symbol) instead of starting at the left edge. */
  centred: boolean;
  padding: number;
  /** Room for an italic overhang on the left, device pixels. */
  left: number;
  imageWidth: number;
  slotWidth: number;
  slotHeight: number;
}

export function planGlyph(
  ctx: AtlasContext,
  font: GlyphFont,
  drawText: string,
  cells: number,
  italic: boolean,
  centred: boolean,
): GlyphPlan {
  const codePoint = drawText.codePointAt(0) ?? 0x20;
  const procedural = cells === 1 && !centred && isProceduralCodePoint(codePoint);
  const padding = procedural ? 0 : GLYPH_PADDING;
  const span = font.deviceCellWidth * cells;
  const text = addEmojiPresentation(drawText);
  let left = 0;
  let right = 0;
  if (italic && cells === 1 && !procedural) {
    ctx.font = fontAt(font.fontFamily, font.fontSize * font.renderScale, true);
    const m = ctx.measureText(text);
    const cap = Math.ceil(font.deviceCellWidth * 0.5);
    left = Math.min(cap, Math.max(0, Math.ceil(m.actualBoundingBoxLeft)) + ITALIC_OVERHANG);
    right = Math.min(
      cap,
      Math.max(0, Math.ceil(m.actualBoundingBoxRight - span)) + ITALIC_OVERHANG,
    );
  }
  const imageWidth = span + left + right;
  return {
    text,
    codePoint,
    procedural,
    italic,
    centred,
    padding,
    left,
    imageWidth,
    slotWidth: imageWidth + 2 * padding,
    slotHeight: procedural ? font.deviceCellHeight : font.deviceCellHeight + 2 * GLYPH_PADDING,
  };
}

/** A pixel whose channels differ by more than this is coloured (antialiasing stays grey). */
const CHROMA_THRESHOLD = 48;

/** Whether any pixel of the slot's image is coloured rather than a shade of grey. */
function hasColour(
  ctx: AtlasContext,
  x: number,
  y: number,
  width: number,
  height: number,
): boolean {
  const data = ctx.getImageData(x, y, width, height).data;
  for (let i = 0; i + 3 < data.length; i += 4) {
    if ((data[i + 3] as number) === 0) continue;
    const r = data[i] as number;
    const g = data[i + 1] as number;
    const b = data[i + 2] as number;
    if (Math.max(r, g, b) - Math.min(r, g, b) > CHROMA_THRESHOLD) return true;
  }
  return false;
}

/** Text that only a font of plain shapes draws: printable ASCII. */
function plainText(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x20 || code > 0x7e) return false;
  }
  return true;
}

/** Ink this much wider than its cells is drawn smaller rather than cut off at their edge. */
const OVERFLOW_TO_SHRINK = 1.25;

/**
 * The smaller size and position at which a glyph whose ink is far wider than the cells it was
 * given (a flag, two regional indicators in one cell, say) fits them whole, centred on the cell
 * row; null when it fits, or overflows only as much as ordinary glyphs do. Plain text is never
 * shrunk: a monospace font's letters are made to fit.
 */
function shrunkToFit(
  ctx: AtlasContext,
  font: GlyphFont,
  plan: GlyphPlan,
  span: number,
  pixelSize: number,
): { pixelSize: number; left: number; baseline: number } | null {
  if (plainText(plan.text)) return null;
  const m = ctx.measureText(plan.text);
  const inkLeft = Number.isFinite(m.actualBoundingBoxLeft) ? m.actualBoundingBoxLeft : 0;
  const inkRight = Number.isFinite(m.actualBoundingBoxRight) ? m.actualBoundingBoxRight : m.width;
  const ink = Math.max(m.width, inkLeft + inkRight);
  if (!(ink > span * OVERFLOW_TO_SHRINK)) return null;
  const scale = span / ink;
  const ascent = (m.actualBoundingBoxAscent || font.deviceAscent) * scale;
  const descent = (m.actualBoundingBoxDescent || 0) * scale;
  return {
    pixelSize: pixelSize * scale,
    left: Math.max(0, inkLeft * scale + (span - ink * scale) / 2),
    baseline: font.deviceCellHeight / 2 + (ascent - descent) / 2,
  };
}

/** Draws the plan's text white on a cleared slot at (x, y). */
function drawText(ctx: AtlasContext, font: GlyphFont, plan: GlyphPlan, x: number, y: number): void {
  ctx.clearRect(x, y, plan.slotWidth, plan.slotHeight);
  const pixelSize = font.fontSize * font.renderScale;
  ctx.font = fontAt(font.fontFamily, pixelSize, plan.italic);
  const span = plan.imageWidth - plan.left;
  ctx.fillStyle = '#ffffff';
  ctx.textBaseline = 'alphabetic';
  const fit = plan.centred ? null : shrunkToFit(ctx, font, plan, span, pixelSize);
  if (fit) {
    ctx.font = fontAt(font.fontFamily, fit.pixelSize, plan.italic);
    ctx.fillText(
      plan.text,
      x + plan.padding + plan.left + fit.left,
      y + plan.padding + fit.baseline,
    );
  } else {
    const indent = plan.centred
      ? Math.max(0, Math.round((span - ctx.measureText(plan.text).width) / 2))
      : 0;
    ctx.fillText(
      plan.text,
      x + plan.padding + plan.left + indent,
      y + plan.padding + font.deviceAscent,
    );
  }
}

/**
 * Paints a planned glyph into its slot at (x, y), touching nothing outside the slot, and
 * answers whether the image carries its own colours. Text is drawn white on transparent first:
 * when the font drew any coloured pixel the image is kept so (its alpha is its coverage);
 * otherwise black is filled in behind it, which gives the white-on-black coverage image.
 */
export function paintGlyph(
  ctx: AtlasContext,
  font: GlyphFont,
  plan: GlyphPlan,
  x: number,
  y: number,
): boolean {
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, plan.slotWidth, plan.slotHeight);
  ctx.clip();
  let colour = false;
  if (plan.procedural) {
    ctx.fillStyle = '#000000';
    ctx.fillRect(x, y, plan.slotWidth, plan.slotHeight);
    drawProceduralGlyph(ctx, plan.codePoint, x, y, font.deviceCellWidth, font.deviceCellHeight);
  } else {
    drawText(ctx, font, plan, x, y);
    colour = !plainText(plan.text) && hasColour(ctx, x, y, plan.slotWidth, plan.slotHeight);
    // The webview finds the colour emoji font for some pictographs (those of the Dingbats block:
    // U+2705, U+274C, U+2728, ...) only once it has picked that font for another character;
    // until then they come out as the missing-glyph box, which the atlas would keep. An emoji
    // drawn without colour is drawn again after one that only that font has is measured.
    if (!colour && isEmoji(plan.text)) {
      ctx.measureText('\u{1F600}');
      drawText(ctx, font, plan, x, y);
      colour = hasColour(ctx, x, y, plan.slotWidth, plan.slotHeight);
    }
    if (!colour) {
      ctx.globalCompositeOperation = 'destination-over';
      ctx.fillStyle = '#000000';
      ctx.fillRect(x, y, plan.slotWidth, plan.slotHeight);
    }
  }
  ctx.restore();
  return colour;
}
