// Select Graphic Rendition (ECMA-48 8.3.117, with the 256-colour and direct-colour forms of
// xterm's control sequences) applied to the packed pen of the screen. Codes arrive as a flat list; colon
// sub-parameters have already been folded into this form by the dispatch.

import {
  ATTR_BOLD,
  ATTR_DIM,
  ATTR_INVERSE,
  ATTR_ITALIC,
  ATTR_MASK,
  ATTR_STRIKETHROUGH,
  ATTR_UNDERLINE,
  COLOR_MODE_SHIFT,
  COLOR_WORD_MASK,
  MODE_INDEXED,
  MODE_RGB,
} from './BufferLine';

/**
 * Packed colours for new text: `fg` also carries the attribute bits. Kept in a typed array:
 * `fg` soon holds values past the small-integer range, and as plain fields that would change
 * the pen's shape (to fields holding doubles) after the first screen's first colours, so
 * that the pen of the next screen would come with the old shape again and every compiled
 * function reading a pen would be thrown away and compiled anew. The words also stay
 * integers all the way into the cells.
 */
export class Pen {
  private readonly words = new Uint32Array(2);

  get fg(): number {
    return this.words[0] as number;
  }

  set fg(value: number) {
    this.words[0] = value;
  }

  get bg(): number {
    return this.words[1] as number;
  }

  set bg(value: number) {
    this.words[1] = value;
  }
}

const SET_ATTR: ReadonlyMap<number, number> = new Map([
  [1, ATTR_BOLD],
  [2, ATTR_DIM],
  [3, ATTR_ITALIC],
  [4, ATTR_UNDERLINE],
  [7, ATTR_INVERSE],
  [9, ATTR_STRIKETHROUGH],
]);

const CLEAR_ATTR: ReadonlyMap<number, number> = new Map([
  [22, ATTR_BOLD | ATTR_DIM],
  [23, ATTR_ITALIC],
  [24, ATTR_UNDERLINE],
  [27, ATTR_INVERSE],
  [29, ATTR_STRIKETHROUGH],
]);

/** Attribute bits set (positive) or cleared (the bits, stored negated) by codes 0..29. */
const ATTR_CHANGE: readonly number[] = Array.from({ length: 30 }, (_, code) => {
  if (SET_ATTR.has(code)) return (SET_ATTR.get(code) as number) >>> 0;
  if (CLEAR_ATTR.has(code)) return -((CLEAR_ATTR.get(code) as number) >>> 0);
  return 0;
});

const indexed = (n: number): number => ((MODE_INDEXED << COLOR_MODE_SHIFT) | n) >>> 0;

function isByte(n: number | undefined): n is number {
  return n !== undefined && n >= 0 && n <= 255;
}

/**
 * Codes used by an extended colour (38, 48, 58) at `codes[i]`: the whole form when all its
 * values are there, else only the introducer, so that the values after it count as codes.
 */
function extendedLength(codes: ArrayLike<number>, i: number, count: number): number {
  const kind = i + 1 < count ? codes[i + 1] : -1;
  if (kind === 5 && i + 2 < count) return 3;
  if (kind === 2 && i + 4 < count) return 5;
  return 1;
}

/** The packed colour of a complete extended form, or -1 when a value is outside 0..255. */
function extendedColor(codes: ArrayLike<number>, i: number, used: number): number {
  if (used === 3) {
    const n = codes[i + 2] as number;
    return isByte(n) ? indexed(n) : -1;
  }
  const [r, g, b] = [codes[i + 2], codes[i + 3], codes[i + 4]];
  if (!isByte(r) || !isByte(g) || !isByte(b)) return -1;
  return ((MODE_RGB << COLOR_MODE_SHIFT) | (r << 16) | (g << 8) | b) >>> 0;
}

/** Applies `codes[0..count)` (all of them by default); an empty list resets. */
export function applySgr(pen: Pen, codes: ArrayLike<number>, count = codes.length): void {
  if (count === 0) {
    pen.fg = 0;
    pen.bg = 0;
    return;
  }
  let fg = pen.fg;
  let bg = pen.bg;
  for (let i = 0; i < count;) {
    const code = codes[i] as number;
    if (code === 0) {
      fg = 0;
      bg = 0;
    } else if (code < 30) {
      const change = ATTR_CHANGE[code] as number;
      if (change > 0) fg = (fg | change) >>> 0;
      else if (change < 0) fg = (fg & ~-change) >>> 0;
    } else if (code >= 30 && code <= 37) {
      fg = ((fg & ATTR_MASK) | indexed(code - 30)) >>> 0;
    } else if (code === 39) {
      fg = (fg & ATTR_MASK) >>> 0;
    } else if (code >= 40 && code <= 47) {
      bg = indexed(code - 40);
    } else if (code === 49) {
      bg = 0;
    } else if (code >= 90 && code <= 97) {
      fg = ((fg & ATTR_MASK) | indexed(code - 90 + 8)) >>> 0;
    } else if (code >= 100 && code <= 107) {
      bg = indexed(code - 100 + 8);
    } else if (code === 38 || code === 48 || code === 58) {
      // 58 (underline colour) is read the same way so its values are not taken for codes,
      // but underline colour is not kept.
      const used = extendedLength(codes, i, count);
      const color = used === 1 ? -1 : extendedColor(codes, i, used);
      if (color >= 0 && code === 38) fg = ((fg & ATTR_MASK) | (color & COLOR_WORD_MASK)) >>> 0;
      if (color >= 0 && code === 48) bg = color;
      i += used;
      continue;
    }
    i++;
  }
  pen.fg = fg;
  pen.bg = bg;
}
