// Text metrics on display columns for the editor and file-tree panes, which draw text through
// the cell renderer without being terminals: how many columns a character takes at a given
// column with tab stops, the column of a character index and back, a line's width, and the
// word around an index. Text is walked by code point throughout (the native document counts
// positions the same way), and widths come from the terminal's one cell-width function so the
// panes and the terminal agree on columns.

import { codePointWidth } from '../terminal/core/cellWidth';

const TAB = 0x09;

/** Columns one code point takes when it starts at `column`. */
export function charColumns(codePoint: number, column: number, tabWidth: number): number {
  if (codePoint === TAB) return tabWidth - (column % tabWidth);
  return Math.max(1, codePointWidth(codePoint));
}

/** The display column where the character at `index` starts (the full width past the end). */
export function columnOfChar(text: string, index: number, tabWidth: number): number {
  let column = 0;
  let i = 0;
  for (const char of text) {
    if (i >= index) break;
    column += charColumns(char.codePointAt(0) as number, column, tabWidth);
    i++;
  }
  return column;
}

/**
 * The character index a display column points at: the index after a character when the column
 * lies in its right half, before it otherwise; the character count past the end.
 */
export function charAtColumn(text: string, column: number, tabWidth: number): number {
  if (column <= 0) return 0;
  let start = 0;
  let i = 0;
  for (const char of text) {
    const width = charColumns(char.codePointAt(0) as number, start, tabWidth);
    if (column < start + width) return column >= start + width / 2 ? i + 1 : i;
    start += width;
    i++;
  }
  return i;
}

/** The display width of the whole text. */
export function lineColumns(text: string, tabWidth: number): number {
  let column = 0;
  for (const char of text) column += charColumns(char.codePointAt(0) as number, column, tabWidth);
  return column;
}

/** The number of code points. */
export function codePointCount(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    // A high surrogate followed by a low one is one code point.
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i++;
    }
    count++;
  }
  return count;
}

const WORD = /^[\p{L}\p{N}_$]$/u;

function isWordChar(char: string | undefined): boolean {
  return char !== undefined && WORD.test(char);
}

/**
 * The word around a code-point index: word characters are letters, numbers, "_" and "$". At a
 * non-word character right after a word, the word before it; on other non-word characters the
 * run of equal characters around the index.
 */
export function wordBoundsAt(text: string, index: number): { start: number; end: number } {
  const chars = Array.from(text);
  if (chars.length === 0) return { start: 0, end: 0 };
  let s = Math.max(0, Math.min(index, chars.length - 1));
  if (!isWordChar(chars[s]) && s > 0 && isWordChar(chars[s - 1])) s--;
  const at = chars[s];
  const same = isWordChar(at) ? isWordChar : (char: string | undefined) => char === at;
  let start = s;
  let end = s + 1;
  while (start > 0 && same(chars[start - 1])) start--;
  while (end < chars.length && same(chars[end])) end++;
  return { start, end };
}

/**
 * Where Ctrl+Right goes from `ch`: past the blanks and then to the end of the word (or of the
 * run of equal signs) that follows, as `wordBoundsAt` bounds it. Null at the line's end, where
 * the move goes on to the next line.
 */
export function wordEndAfter(text: string, ch: number): number | null {
  const chars = Array.from(text);
  if (ch >= chars.length) return null;
  let at = Math.max(0, ch);
  while (at < chars.length && /\s/u.test(chars[at] as string)) at++;
  if (at === chars.length) return at;
  // Bounded from its own start, so a sign right after a word is not taken for that word.
  return at + wordBoundsAt(chars.slice(at).join(''), 0).end;
}

/**
 * Where Ctrl+Left goes from `ch`: back over the blanks and then to the start of the word (or
 * run) before them. Null at the line's start, where the move goes on to the previous line.
 */
export function wordStartBefore(text: string, ch: number): number | null {
  const chars = Array.from(text);
  if (ch <= 0) return null;
  let at = Math.min(ch, chars.length) - 1;
  while (at >= 0 && /\s/u.test(chars[at] as string)) at--;
  if (at < 0) return 0;
  // The text read backwards keeps its words and runs, so their bounds from its start work.
  const reversed = chars
    .slice(0, at + 1)
    .reverse()
    .join('');
  return at + 1 - wordBoundsAt(reversed, 0).end;
}

/** Cells kept free between the two texts of a status row. */
export const STATUS_GAP = 2;

function cutWithEllipsis(text: string, room: number): string {
  const chars = Array.from(text);
  if (chars.length <= room) return text;
  if (room <= 0) return '';
  return `${chars.slice(0, room - 1).join('')}…`;
}

/**
 * A status row's left and right texts fitted into `cols` cells with one cell of margin at each
 * end: whole when they fit with STATUS_GAP cells between them; else the left one is cut with
 * an ellipsis, and when even that leaves it under two cells both share the room. `rightStart`
 * is the column where the right text begins.
 */
export function fitStatusTexts(
  left: string,
  right: string,
  cols: number,
): { left: string; right: string; rightStart: number } {
  const room = Math.max(0, cols - 2);
  const leftWidth = codePointCount(left);
  const rightWidth = codePointCount(right);
  let fittedLeft = left;
  let fittedRight = right;
  if (leftWidth === 0 || rightWidth === 0) {
    fittedLeft = cutWithEllipsis(left, room);
    fittedRight = cutWithEllipsis(right, room);
  } else if (leftWidth + STATUS_GAP + rightWidth > room) {
    const leftRoom = room - STATUS_GAP - rightWidth;
    if (leftRoom >= 2) {
      fittedLeft = cutWithEllipsis(left, leftRoom);
    } else {
      const shared = Math.max(0, room - STATUS_GAP);
      const leftShare = Math.min(leftWidth, Math.floor(shared / 2));
      fittedLeft = cutWithEllipsis(left, leftShare);
      fittedRight = cutWithEllipsis(right, shared - leftShare);
    }
  }
  return {
    left: fittedLeft,
    right: fittedRight,
    rightStart: cols - 1 - codePointCount(fittedRight),
  };
}
