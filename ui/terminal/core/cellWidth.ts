// Columns taken by a grapheme cluster, from small fixed tables rather than a full
// Unicode width database (compare UAX #11). The screen, the glyph atlas and the editor
// and file-tree panes all measure with this one function so that they agree on columns.

type Range = readonly [number, number];

/** Combining marks, joiners, format characters, variation selectors, Hangul medial/final jamo, tags. */
const ZERO_WIDTH: readonly Range[] = [
  [0x00ad, 0x00ad],
  [0x0300, 0x036f],
  [0x1ab0, 0x1aff],
  [0x1dc0, 0x1dff],
  [0x20d0, 0x20ff],
  [0xfe20, 0xfe2f],
  [0x0483, 0x0489],
  [0x0591, 0x05bd],
  [0x05bf, 0x05bf],
  [0x05c1, 0x05c2],
  [0x05c4, 0x05c5],
  [0x05c7, 0x05c7],
  [0x0610, 0x061a],
  [0x064b, 0x065f],
  [0x0670, 0x0670],
  [0x06d6, 0x06dc],
  [0x06df, 0x06e4],
  [0x06e7, 0x06e8],
  [0x06ea, 0x06ed],
  [0x0900, 0x0903],
  [0x093a, 0x094f],
  [0x0951, 0x0957],
  [0x0962, 0x0963],
  [0x0e31, 0x0e31],
  [0x0e34, 0x0e3a],
  [0x0e47, 0x0e4e],
  [0x200b, 0x200f],
  [0x2028, 0x202e],
  [0x2060, 0x2064],
  [0x2066, 0x2066],
  [0x2067, 0x2067],
  [0x2068, 0x2068],
  [0x2069, 0x2069],
  [0xfeff, 0xfeff],
  [0xfe00, 0xfe0f],
  [0xe0100, 0xe01ef],
  [0x1160, 0x11ff],
  [0xe0001, 0xe007f],
];

/** East Asian wide and fullwidth blocks and the pictograph planes. */
const WIDE_RANGES: readonly Range[] = [
  [0x1100, 0x115f],
  [0xa960, 0xa97c],
  [0x2e80, 0x303e],
  [0x3040, 0x30ff],
  [0x3100, 0x33bf],
  [0x3200, 0x32ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xa000, 0xa4cf],
  [0xac00, 0xd7af],
  [0xf900, 0xfaff],
  [0xfe10, 0xfe19],
  [0xfe30, 0xfe6f],
  [0xff01, 0xff60],
  [0xffe0, 0xffe6],
  [0x20000, 0x2ffff],
  [0x30000, 0x3ffff],
  [0x1f300, 0x1f9ff],
  [0x1fa00, 0x1faff],
];

/** Characters shown as emoji by default (outside the wide planes). */
const EMOJI_PRESENTATION: readonly Range[] = [
  [0x231a, 0x231a],
  [0x231b, 0x231b],
  [0x23e9, 0x23ec],
  [0x23f0, 0x23f0],
  [0x23f3, 0x23f3],
  [0x25fd, 0x25fd],
  [0x25fe, 0x25fe],
  [0x2614, 0x2614],
  [0x2615, 0x2615],
  [0x2648, 0x2653],
  [0x267f, 0x267f],
  [0x2693, 0x2693],
  [0x26a1, 0x26a1],
  [0x26aa, 0x26aa],
  [0x26ab, 0x26ab],
  [0x26bd, 0x26bd],
  [0x26be, 0x26be],
  [0x26c4, 0x26c4],
  [0x26c5, 0x26c5],
  [0x26ce, 0x26ce],
  [0x26d4, 0x26d4],
  [0x26ea, 0x26ea],
  [0x26f2, 0x26f2],
  [0x26f3, 0x26f3],
  [0x26f5, 0x26f5],
  [0x26fa, 0x26fa],
  [0x26fd, 0x26fd],
  [0x2705, 0x2705],
  [0x270a, 0x270a],
  [0x270b, 0x270b],
  [0x2728, 0x2728],
  [0x274c, 0x274c],
  [0x274e, 0x274e],
  [0x2753, 0x2755],
  [0x2757, 0x2757],
  [0x2795, 0x2797],
  [0x27b0, 0x27b0],
  [0x27bf, 0x27bf],
  [0x2b1b, 0x2b1b],
  [0x2b1c, 0x2b1c],
  [0x2b50, 0x2b50],
  [0x2b55, 0x2b55],
  [0x1f004, 0x1f004],
  [0x1f0cf, 0x1f0cf],
];

/** Characters shown as text unless followed by VARIATION SELECTOR-16 (U+FE0F). */
const TEXT_DEFAULT_EMOJI: ReadonlySet<number> = new Set([
  0x2764, 0x2665, 0x2660, 0x2663, 0x2666, 0x2600, 0x2601, 0x2602, 0x2603, 0x260e, 0x261d, 0x263a,
  0x2639, 0x270c, 0x270d, 0x2702, 0x2708, 0x2709, 0x2733, 0x2734, 0x2747, 0x203c, 0x2049,
]);

export const EMOJI_VARIATION_SELECTOR = 0xfe0f;

function inRanges(ranges: readonly Range[], cp: number): boolean {
  for (const [lo, hi] of ranges) if (cp >= lo && cp <= hi) return true;
  return false;
}

const ZERO = 1;
const NARROW = 2;
const WIDE = 3;
const WIDTH_BITS = 3;
const PRESENTATION_BIT = 4;
const TEXT_DEFAULT_BIT = 8;

/**
 * Width class and emoji bits by code point (0: not yet looked up), filled a block of
 * BLOCK code points at a time on first use.
 */
const classes = new Uint8Array(0x110000);
/**
 * Text of many different ideographs or syllables finds one not yet looked up now and then
 * for a long time, each a search of every range: the first look-up in a block fills the
 * whole block instead, range by range.
 */
const BLOCK = 256;

function classOf(cp: number): number {
  const value = classes[cp] as number;
  if (value !== 0) return value;
  fillBlock(cp - (cp % BLOCK));
  return classes[cp] as number;
}

/** Fills `classes` for the block beginning at `first` with what `classFromRanges` gives. */
function fillBlock(first: number): void {
  const last = first + BLOCK - 1;
  const block = classes.subarray(first, last + 1);
  block.fill(NARROW);
  for (const [lo, hi] of WIDE_RANGES)
    if (lo <= last && hi >= first)
      block.fill(WIDE, Math.max(lo, first) - first, Math.min(hi, last) + 1 - first);
  for (const [lo, hi] of EMOJI_PRESENTATION)
    if (lo <= last && hi >= first)
      block.fill(
        WIDE | PRESENTATION_BIT,
        Math.max(lo, first) - first,
        Math.min(hi, last) + 1 - first,
      );
  for (const [lo, hi] of ZERO_WIDTH)
    for (let cp = Math.max(lo, first); cp <= Math.min(hi, last); cp++)
      block[cp - first] = ZERO | ((block[cp - first] as number) & PRESENTATION_BIT);
  for (const cp of TEXT_DEFAULT_EMOJI)
    if (cp >= first && cp <= last)
      block[cp - first] = (block[cp - first] as number) | TEXT_DEFAULT_BIT;
}

/**
 * The width class (bits 0-1: 1 zero-width, 2 narrow, 3 wide) and emoji bits (4: shown as
 * emoji by default, 8: as emoji with VS16) of `cp`, searched for in the ranges above one by
 * one: what the look-ups give, by another way.
 */
export function classFromRanges(cp: number): number {
  const presentation = cp >= 0x231a && inRanges(EMOJI_PRESENTATION, cp);
  let value: number;
  if (cp >= 0xad && inRanges(ZERO_WIDTH, cp)) value = ZERO;
  else value = presentation || (cp >= 0x1100 && inRanges(WIDE_RANGES, cp)) ? WIDE : NARROW;
  if (presentation) value |= PRESENTATION_BIT;
  if (TEXT_DEFAULT_EMOJI.has(cp)) value |= TEXT_DEFAULT_BIT;
  return value;
}

export function isZeroWidthCodePoint(cp: number): boolean {
  return (classOf(cp) & WIDTH_BITS) === ZERO;
}

export function isWideCodePoint(cp: number): boolean {
  return cp >= 0x1100 && inRanges(WIDE_RANGES, cp);
}

export function isEmojiPresentation(cp: number): boolean {
  return (classOf(cp) & PRESENTATION_BIT) !== 0;
}

/** Columns of a single code point standing alone as a cluster. */
export function codePointWidth(cp: number): 0 | 1 | 2 {
  return ((classOf(cp) & WIDTH_BITS) - 1) as 0 | 1 | 2;
}

/** Columns (0, 1 or 2) that one grapheme cluster occupies. The empty text counts as 1. */
export function cellWidth(text: string): 0 | 1 | 2 {
  if (text.length === 0) return 1;
  const hasSelector = text.includes('\uFE0F');
  let width: 0 | 1 = 0;
  for (let i = 0; i < text.length; i++) {
    const cp = text.codePointAt(i) as number;
    if (cp > 0xffff) i++;
    const value = classOf(cp);
    const cls = value & WIDTH_BITS;
    if (cls === ZERO) continue;
    if (cls === WIDE || (hasSelector && value & TEXT_DEFAULT_BIT)) return 2;
    width = 1;
  }
  return width;
}

/**
 * `cellWidth` and `isEmoji` of the cluster made of code points [from, to), as width (bits 0-1)
 * plus 4 when it is an emoji, without building its text.
 */
export function clusterInfo(cps: ArrayLike<number>, from: number, to: number): number {
  let hasSelector = false;
  for (let i = from; i < to; i++) if (cps[i] === EMOJI_VARIATION_SELECTOR) hasSelector = true;
  const first = classOf(cps[from] as number);
  const emoji =
    (first & PRESENTATION_BIT) !== 0 || (hasSelector && (first & TEXT_DEFAULT_BIT) !== 0);
  let width = 0;
  for (let i = from; i < to; i++) {
    const value = classOf(cps[i] as number);
    const cls = value & WIDTH_BITS;
    if (cls === ZERO) continue;
    if (cls === WIDE || (hasSelector && value & TEXT_DEFAULT_BIT)) {
      width = 2;
      break;
    }
    width = 1;
  }
  return width | (emoji ? 4 : 0);
}

/** True when the cluster is drawn as an emoji (a colour glyph). */
export function isEmoji(text: string): boolean {
  const first = text.codePointAt(0);
  if (first === undefined) return false;
  const value = classOf(first);
  if (value & PRESENTATION_BIT) return true;
  return (value & TEXT_DEFAULT_BIT) !== 0 && text.includes('\uFE0F');
}

/** Appends U+FE0F to a lone code point that is shown as emoji by default. */
export function addEmojiPresentation(text: string): string {
  if (text.includes('\uFE0F')) return text;
  const first = text.codePointAt(0);
  if (first === undefined || text.length !== (first > 0xffff ? 2 : 1)) return text;
  return isEmojiPresentation(first) ? text + '\uFE0F' : text;
}
