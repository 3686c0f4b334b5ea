// Bytes that redraw a grid on a fresh terminal: reset, clear, then every row with SGR
// renditions (ECMA-48, with the 256-colour and direct-colour forms of xterm's control
// sequences), then the cursor.

import {
  ATTR_BOLD,
  ATTR_DIM,
  ATTR_INVERSE,
  ATTR_ITALIC,
  ATTR_STRIKETHROUGH,
  ATTR_UNDERLINE,
  COLOR_MODE_SHIFT,
  COLOR_VALUE_MASK,
  MODE_INDEXED,
  MODE_RGB,
  type BufferLine,
} from './BufferLine';
import type { CursorPosition } from './Cell';
import { encodeUtf8 } from './utf8';

/** Attribute letters of the style key and their SGR codes, in emission order. */
const ATTRIBUTES: readonly [number, string, number][] = [
  [ATTR_BOLD, 'B', 1],
  [ATTR_DIM, 'D', 2],
  [ATTR_ITALIC, 'I', 3],
  [ATTR_UNDERLINE, 'U', 4],
  [ATTR_INVERSE, 'V', 7],
  [ATTR_STRIKETHROUGH, 'S', 9],
];

function colorKey(word: number, defaultKey: string): string {
  const mode = (word >>> COLOR_MODE_SHIFT) & 3;
  const value = word & COLOR_VALUE_MASK;
  if (mode === MODE_INDEXED) return 'i' + value;
  if (mode === MODE_RGB) return `r${(value >>> 16) & 0xff},${(value >>> 8) & 0xff},${value & 0xff}`;
  return defaultKey;
}

function colorCodes(word: number, base: number): number[] {
  const mode = (word >>> COLOR_MODE_SHIFT) & 3;
  const value = word & COLOR_VALUE_MASK;
  if (mode === MODE_INDEXED) {
    if (value < 8) return [base + value];
    if (value < 16) return [base + 60 + value - 8];
    return [base + 8, 5, value];
  }
  if (mode === MODE_RGB)
    return [base + 8, 2, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
  return [base + 9];
}

export function serializeRows(
  lines: readonly BufferLine[],
  cols: number,
  cursor: CursorPosition,
): Uint8Array {
  let out = '\x1b[0m\x1b[2J\x1b[H';
  let lastKey = '';
  lines.forEach((line, row) => {
    if (row > 0) out += `\x1b[${row + 1};1H`;
    for (let col = 0; col < cols; col++) {
      if (col >= line.length) {
        out += ' ';
        continue;
      }
      if (line.widthAt(col) === 0) continue;
      const fg = line.fgWord(col);
      const bg = line.bgWord(col);
      const present = ATTRIBUTES.filter(([bit]) => (fg & bit) !== 0);
      const key =
        colorKey(fg, 'df') + colorKey(bg, 'db') + present.map(([, letter]) => letter).join('');
      if (key !== lastKey) {
        const codes = [
          0,
          ...present.map(([, , code]) => code),
          ...colorCodes(fg, 30),
          ...colorCodes(bg, 40),
        ];
        out += `\x1b[${codes.join(';')}m`;
        lastKey = key;
      }
      out += line.charAt(col) || ' ';
    }
  });
  out += `\x1b[0m\x1b[${cursor.row + 1};${cursor.col + 1}H`;
  return encodeUtf8(out);
}
