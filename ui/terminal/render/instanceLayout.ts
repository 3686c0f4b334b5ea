// The per-cell record the renderer uploads and its shader reads, and the decoration record
// drawn by scissored clears. Shared by the frame builder (writes) and the renderer (binds).

/**
 * Floats per cell instance: column, drawn row, row top (device px), glyph u, v, w, h, glyph x
 * offset and width (device px), foreground r, g, b, background r, g, b (0..1), background
 * opacity (0 for a default background), and 1 when the glyph carries its own colours.
 */
export const FLOATS_PER_INSTANCE = 17;
export const INSTANCE_STRIDE_BYTES = FLOATS_PER_INSTANCE * 4;

/** Shader attributes read from each instance: name, float count and byte offset. */
export const INSTANCE_ATTRIBUTES: readonly { name: string; size: number; offset: number }[] = [
  { name: 'a_cellPos', size: 2, offset: 0 },
  { name: 'a_pixelY', size: 1, offset: 8 },
  { name: 'a_glyphUV', size: 4, offset: 12 },
  { name: 'a_glyphBounds', size: 2, offset: 28 },
  { name: 'a_fgColor', size: 3, offset: 36 },
  { name: 'a_bgColor', size: 3, offset: 48 },
  { name: 'a_bgAlpha', size: 1, offset: 60 },
  { name: 'a_glyphColor', size: 1, offset: 64 },
];

/** Numbers per decoration rectangle: x, y, width, height (device px, top-left origin), r, g, b (0..1). */
export const FLOATS_PER_DECORATION = 7;
