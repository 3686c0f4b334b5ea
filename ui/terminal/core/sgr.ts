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

const INDEXED = (MODE_INDEXED << COLOR_MODE_SHIFT) >>> 0;
const RGB = (MODE_RGB << COLOR_MODE_SHIFT) >>> 0;

const isByte = (n: number): boolean => n >= 0 && n <= 255;

/**
 * Applies `codes[0..count)` (all of them by default); an empty list resets. An extended
 * colour (38, 48, 58) uses its whole form when all its values are there, else only the
 * introducer, so that the values after it count as codes; a form with a value outside 0..255
 * changes nothing.
 */
export function applySgr(pen: Pen, codes: ArrayLike<number>, count = codes.length): void {
  if (count === 0) {
    pen.fg = 0;
    pen.bg = 0;
    return;
  }
  let fg = pen.fg;
  let bg = pen.bg;
  for (let i = 0; i < count; i++) {
    const code = codes[i] as number;
    // One switch: the compiler makes a jump table of it rather than a chain of comparisons.
    switch (code) {
      case 0:
        fg = 0;
        bg = 0;
        break;
      case 30:
      case 31:
      case 32:
      case 33:
      case 34:
      case 35:
      case 36:
      case 37:
        fg = ((fg & ATTR_MASK) | INDEXED | (code - 30)) >>> 0;
        break;
      case 39:
        fg = (fg & ATTR_MASK) >>> 0;
        break;
      case 40:
      case 41:
      case 42:
      case 43:
      case 44:
      case 45:
      case 46:
      case 47:
        bg = (INDEXED | (code - 40)) >>> 0;
        break;
      case 49:
        bg = 0;
        break;
      case 90:
      case 91:
      case 92:
      case 93:
      case 94:
      case 95:
      case 96:
      case 97:
        fg = ((fg & ATTR_MASK) | INDEXED | (code - 90 + 8)) >>> 0;
        break;
      case 100:
      case 101:
      case 102:
      case 103:
      case 104:
      case 105:
      case 106:
      case 107:
        bg = (INDEXED | (code - 100 + 8)) >>> 0;
        break;
      case 38:
      case 48:
      case 58: {
        // 58 (underline colour) is read the same way so its values are not taken for codes,
        // but underline colour is not kept.
        const kind = i + 1 < count ? (codes[i + 1] as number) : -1;
        let color = -1;
        if (kind === 5 && i + 2 < count) {
          const n = codes[i + 2] as number;
          if (isByte(n)) color = (INDEXED | n) >>> 0;
          i += 2;
        } else if (kind === 2 && i + 4 < count) {
          const r = codes[i + 2] as number;
          const g = codes[i + 3] as number;
          const b = codes[i + 4] as number;
          if (isByte(r) && isByte(g) && isByte(b)) color = (RGB | (r << 16) | (g << 8) | b) >>> 0;
          i += 4;
        }
        if (color >= 0 && code === 38) fg = ((fg & ATTR_MASK) | (color & COLOR_WORD_MASK)) >>> 0;
        if (color >= 0 && code === 48) bg = color;
        break;
      }
      default:
        if (code < 30) {
          const change = ATTR_CHANGE[code] as number;
          if (change > 0) fg = (fg | change) >>> 0;
          else if (change < 0) fg = (fg & ~-change) >>> 0;
        }
    }
  }
  pen.fg = fg;
  pen.bg = bg;
}
