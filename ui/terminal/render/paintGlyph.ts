// How one glyph image is laid out in its atlas slot and painted: font glyphs white on black
// with padding (italic ones with room for their overhang), colour glyphs on transparent, and
// the drawn characters as geometry filling one cell exactly.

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
  /** The image carries its own colours. */
  color: boolean;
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
    color: !procedural && isEmoji(text),
    padding,
    left,
    imageWidth,
    slotWidth: imageWidth + 2 * padding,
    slotHeight: procedural ? font.deviceCellHeight : font.deviceCellHeight + 2 * GLYPH_PADDING,
  };
}

/** Paints a planned glyph into its slot at (x, y), touching nothing outside the slot. */
export function paintGlyph(
  ctx: AtlasContext,
  font: GlyphFont,
  plan: GlyphPlan,
  x: number,
  y: number,
): void {
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, plan.slotWidth, plan.slotHeight);
  ctx.clip();
  if (plan.color) {
    // Transparent behind a colour glyph, so its alpha is its coverage.
    ctx.clearRect(x, y, plan.slotWidth, plan.slotHeight);
  } else {
    ctx.fillStyle = '#000000';
    ctx.fillRect(x, y, plan.slotWidth, plan.slotHeight);
  }
  if (plan.procedural) {
    drawProceduralGlyph(ctx, plan.codePoint, x, y, font.deviceCellWidth, font.deviceCellHeight);
  } else {
    ctx.font = fontAt(font.fontFamily, font.fontSize * font.renderScale, plan.italic);
    const span = plan.imageWidth - plan.left;
    const indent = plan.centred
      ? Math.max(0, Math.round((span - ctx.measureText(plan.text).width) / 2))
      : 0;
    ctx.fillStyle = '#ffffff';
    ctx.textBaseline = 'alphabetic';
    ctx.fillText(
      plan.text,
      x + plan.padding + plan.left + indent,
      y + plan.padding + font.deviceAscent,
    );
  }
  ctx.restore();
}
