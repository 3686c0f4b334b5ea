// Extended grapheme clusters (UAX #29, with the Indic conjunct rule GB9c) over code points.
// The break properties come from the platform's Unicode property escapes, cached per code
// point. Done here rather than with Intl.Segmenter, which costs about a microsecond per
// cluster, and so that every platform segments terminal text the same way.

import { codePointWidth, isEmojiPresentation, isZeroWidthCodePoint } from './cellWidth';

/**
 * Width (1 or 2) of a code point that never joins a neighbour of this same set into one
 * cluster and is neither zero-width nor an emoji; 0 for every other code point. Most text is
 * Latin or CJK: runs of these skip segmentation.
 */
export function simpleWidth(cp: number): 0 | 1 | 2 {
  return cp < 0x10000 ? (SIMPLE_WIDTHS[cp] as 0 | 1 | 2) : 0;
}

function computeSimpleWidth(cp: number): 0 | 1 | 2 {
  if (cp < 0x300) {
    if (cp >= 0x20 && cp < 0x7f) return 1;
    // Not C1 controls; not © and ® (Extended_Pictographic) nor the soft hyphen (a control).
    return cp >= 0xa0 && cp !== 0xa9 && cp !== 0xad && cp !== 0xae ? 1 : 0;
  }
  if (cp >= 0x4e00 && cp <= 0x9fff) return 2;
  if (cp >= 0xac00 && cp <= 0xd7a3) return 2;
  if (cp >= 0x3400 && cp <= 0x4dbf) return 2;
  // Kana without the combining voicing marks U+3099 and U+309A.
  if ((cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30a1 && cp <= 0x30fa)) return 2;
  if (cp >= 0xff01 && cp <= 0xff60) return 2;
  // CJK punctuation before the ideographic iteration marks (U+302A.. are combining).
  if (cp >= 0x3000 && cp <= 0x3029) return 2;
  // Box drawing and block elements.
  if (cp >= 0x2500 && cp <= 0x259f) return 1;
  return 0;
}

/** The simple set lies in the Basic Multilingual Plane; a table makes the test one load. */
const SIMPLE_WIDTHS: Uint8Array = Uint8Array.from({ length: 0x10000 }, (_, cp) =>
  computeSimpleWidth(cp),
);

/** Grapheme_Cluster_Break values (CR and LF never reach text: the parser executes them). */
const enum Kind {
  Unknown = 0,
  Other = 1,
  Control = 2,
  Extend = 3,
  Joiner = 4,
  RegionalIndicator = 5,
  Prepend = 6,
  SpacingMark = 7,
  L = 8,
  V = 9,
  T = 10,
  LV = 11,
  LVT = 12,
  Pictographic = 13,
}

/** Indic_Conjunct_Break, kept in the upper bits of the cached byte. */
const INCB_CONSONANT = 1 << 4;
const INCB_LINKER = 2 << 4;
const INCB_EXTEND = 3 << 4;
const INCB_MASK = 3 << 4;
const KIND_MASK = 15;

const EXTEND = /^[\p{Grapheme_Extend}\p{Emoji_Modifier}]$/u;
const SPACING_MARK = /^\p{Mc}$/u;
const CONTROL = /^[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]$/u;
const UNASSIGNED_IGNORABLE = /^(?=\p{Cn})\p{Default_Ignorable_Code_Point}$/u;
const PICTOGRAPHIC = /^\p{Extended_Pictographic}$/u;

/** Grapheme_Cluster_Break=Prepend: prepended concatenation marks, reph forms, prefixed consonants. */
const PREPEND = new Set([
  0x0600, 0x0601, 0x0602, 0x0603, 0x0604, 0x0605, 0x06dd, 0x070f, 0x0890, 0x0891, 0x08e2, 0x110bd,
  0x110cd, 0x0d4e, 0x111c2, 0x111c3, 0x1193f, 0x11941, 0x11a3a, 0x11a84, 0x11a85, 0x11a86, 0x11a87,
  0x11a88, 0x11a89, 0x11d46, 0x11f02,
]);

/** Spacing combining marks that UAX #29 does not treat as SpacingMark (Myanmar, Tai Tham, ...). */
const NOT_SPACING = new Set([
  0x102b, 0x102c, 0x1038, 0x1062, 0x1063, 0x1064, 0x1067, 0x1068, 0x1069, 0x106a, 0x106b, 0x106c,
  0x106d, 0x1083, 0x1087, 0x1088, 0x1089, 0x108a, 0x108b, 0x108c, 0x108f, 0x109a, 0x109b, 0x109c,
  0x1a61, 0x1a63, 0x1a64, 0xaa7b, 0xaa7d, 0x11720, 0x11721,
]);

/** Viramas that join consonants into conjuncts (InCB=Linker). */
const LINKERS = new Set([0x094d, 0x09cd, 0x0acd, 0x0b4d, 0x0c4d, 0x0d4d]);

/** Consonants of the scripts that form conjuncts (InCB=Consonant). */
const CONSONANTS: readonly (readonly [number, number])[] = [
  [0x0915, 0x0939],
  [0x0958, 0x095f],
  [0x0978, 0x097f], // Devanagari
  [0x0995, 0x09a8],
  [0x09aa, 0x09b0],
  [0x09b2, 0x09b2],
  [0x09b6, 0x09b9],
  [0x09dc, 0x09dd],
  [0x09df, 0x09df],
  [0x09f0, 0x09f1], // Bengali
  [0x0a95, 0x0aa8],
  [0x0aaa, 0x0ab0],
  [0x0ab2, 0x0ab3],
  [0x0ab5, 0x0ab9],
  [0x0af9, 0x0af9], // Gujarati
  [0x0b15, 0x0b28],
  [0x0b2a, 0x0b30],
  [0x0b32, 0x0b33],
  [0x0b35, 0x0b39],
  [0x0b5c, 0x0b5d],
  [0x0b5f, 0x0b5f],
  [0x0b71, 0x0b71], // Oriya
  [0x0c15, 0x0c28],
  [0x0c2a, 0x0c39],
  [0x0c58, 0x0c5a], // Telugu
  [0x0d15, 0x0d3a], // Malayalam
];

/** Cached kind and conjunct class by code point; 0 until first looked up. */
const properties = new Uint8Array(0x110000);

function classify(cp: number): number {
  const ch = String.fromCodePoint(cp);
  let kind: Kind;
  if (cp === 0x200d) kind = Kind.Joiner;
  else if (cp >= 0x1f1e6 && cp <= 0x1f1ff) kind = Kind.RegionalIndicator;
  else if ((cp >= 0x1100 && cp <= 0x115f) || (cp >= 0xa960 && cp <= 0xa97c)) kind = Kind.L;
  else if ((cp >= 0x1160 && cp <= 0x11a7) || (cp >= 0xd7b0 && cp <= 0xd7c6)) kind = Kind.V;
  else if ((cp >= 0x11a8 && cp <= 0x11ff) || (cp >= 0xd7cb && cp <= 0xd7fb)) kind = Kind.T;
  else if (cp >= 0xac00 && cp <= 0xd7a3) kind = (cp - 0xac00) % 28 === 0 ? Kind.LV : Kind.LVT;
  else if (PREPEND.has(cp)) kind = Kind.Prepend;
  else if (EXTEND.test(ch)) kind = Kind.Extend;
  else if (cp === 0x0e33 || cp === 0x0eb3 || (SPACING_MARK.test(ch) && !NOT_SPACING.has(cp)))
    kind = Kind.SpacingMark;
  else if (CONTROL.test(ch) || UNASSIGNED_IGNORABLE.test(ch)) kind = Kind.Control;
  else if (PICTOGRAPHIC.test(ch)) kind = Kind.Pictographic;
  else kind = Kind.Other;
  let incb = 0;
  if (LINKERS.has(cp)) incb = INCB_LINKER;
  else if (CONSONANTS.some(([lo, hi]) => cp >= lo && cp <= hi)) incb = INCB_CONSONANT;
  // ZWNJ between a virama and a consonant asks for the two to stay apart.
  else if ((kind === Kind.Extend && cp !== 0x200c) || kind === Kind.Joiner) incb = INCB_EXTEND;
  return kind | incb;
}

/**
 * Properties of a code point of the simple set, without asking the platform: a Hangul
 * syllable is LV or LVT, everything else Other, and none has an Indic conjunct class.
 */
function simpleProperties(cp: number): number {
  if (cp < 0xac00 || cp > 0xd7a3) return Kind.Other;
  return (cp - 0xac00) % 28 === 0 ? Kind.LV : Kind.LVT;
}

function propertiesOf(cp: number): number {
  let value = properties[cp] as number;
  if (value === 0) {
    if (simpleWidth(cp) !== 0) {
      fillSimpleBlock(cp - (cp % SIMPLE_BLOCK));
      return properties[cp] as number;
    }
    value = classify(cp);
    properties[cp] = value;
  }
  return value;
}

/**
 * Text of many different ideographs and syllables finds one not yet looked up now and then
 * for a long time, each looked up the slow way (the platform's properties, the width ranges)
 * where the text pass asks what ends a cluster: in a stream of random CJK, thousands a
 * megabyte after the first few. The first look-up of a code point of the simple set fills
 * the caches for the whole block of the simple set around it instead.
 */
const SIMPLE_BLOCK = 256;

function fillSimpleBlock(first: number): void {
  for (let cp = first; cp < first + SIMPLE_BLOCK; cp++) {
    if (simpleWidth(cp) === 0) continue;
    const value = simpleProperties(cp);
    properties[cp] = value;
    // Never zero-width, so Other is a letter; Hangul syllables are left to the segmenter.
    letterClasses[cp] = (value === Kind.Other ? LETTER : 0) | LETTER_CLASS_KNOWN;
    marks[cp] = 1;
  }
}

/**
 * Whether `cp` is a zero-width extender or joiner (combining marks, variation selectors,
 * ZWJ): a run of them that is followed by a code point of the simple set (`simpleWidth`) is
 * one cluster of its own, which joins the cell written before it and nothing after it.
 */
export function isJoiningMark(cp: number): boolean {
  let value = marks[cp] as number;
  if (value === 0) {
    const kind = propertiesOf(cp) & KIND_MASK;
    value = (kind === Kind.Extend || kind === Kind.Joiner) && isZeroWidthCodePoint(cp) ? 2 : 1;
    marks[cp] = value;
  }
  return value === 2;
}

/** A visible letter that begins a cluster (Grapheme_Cluster_Break Other, not zero-width). */
export const LETTER = 1;
/** Joins the cluster before it: an extender, a joiner or a spacing mark. */
export const EXTENDER = 2;
/** Indic_Conjunct_Break Consonant, Linker and Extend. */
export const CONJUNCT_CONSONANT = 4;
export const CONJUNCT_LINKER = 8;
export const CONJUNCT_EXTEND = 16;
/** A visible pictograph (Extended_Pictographic), which a joiner can join to the one before. */
export const PICTOGRAPH = 32;
/** A regional indicator: two in a row make one flag. */
export const REGIONAL = 64;
/** An extender that is a spacing mark (which ends an emoji sequence, unlike other extenders). */
export const SPACING = 128;
const LETTER_CLASS_KNOWN = 256;

/**
 * What a code point is to clusters of letters, pictographs, regional indicators and the marks
 * and joiners that join them (the flags above), for segmenting text of such clusters without
 * `GraphemeSegmenter`; 0 for every other code point (prefixes, controls, jamo, and zero-width
 * code points that are not extenders), which that segmentation leaves to it.
 */
export function letterClass(cp: number): number {
  let value = letterClasses[cp] as number;
  if (value === 0) {
    value = computeLetterClass(cp) | LETTER_CLASS_KNOWN;
    letterClasses[cp] = value;
  }
  return value & ~LETTER_CLASS_KNOWN;
}

function computeLetterClass(cp: number): number {
  const value = propertiesOf(cp);
  const kind = value & KIND_MASK;
  const incb = value & INCB_MASK;
  const conjunct =
    incb === INCB_CONSONANT
      ? CONJUNCT_CONSONANT
      : incb === INCB_LINKER
        ? CONJUNCT_LINKER
        : incb === INCB_EXTEND
          ? CONJUNCT_EXTEND
          : 0;
  if (kind === Kind.Extend || kind === Kind.Joiner) return EXTENDER | conjunct;
  if (kind === Kind.SpacingMark) return EXTENDER | SPACING | conjunct;
  if (isZeroWidthCodePoint(cp)) return 0;
  if (kind === Kind.Other) return LETTER | conjunct;
  if (kind === Kind.Pictographic) return PICTOGRAPH | conjunct;
  if (kind === Kind.RegionalIndicator) return REGIONAL | conjunct;
  return 0;
}

const letterClasses = new Uint16Array(0x110000);

/** Marks a letter in what `runWidth` gives. */
export const LONE_LETTER = 4;

/**
 * What the text run makes of a code point of the Basic Multilingual Plane: its width (1 or 2)
 * for the simple set (`simpleWidth`); LONE_LETTER with its width for a letter of another script
 * (Thai, Devanagari, Cyrillic, Greek, Arabic, ... without their marks), a cluster of its own
 * wherever no extender follows it; 0 for every other code point. One look-up for both.
 */
export function runWidth(cp: number): number {
  let value = RUN_WIDTHS[cp] as number;
  if (value === UNKNOWN_RUN_WIDTH) {
    const width = codePointWidth(cp);
    value =
      (letterClass(cp) & LETTER) !== 0 &&
      width !== 0 &&
      !isEmojiPresentation(cp) &&
      (cp < 0xd800 || cp > 0xdfff)
        ? LONE_LETTER | width
        : 0;
    RUN_WIDTHS[cp] = value;
  }
  return value;
}

const UNKNOWN_RUN_WIDTH = 255;

/** `runWidth` of the simple set at once, of other code points when first asked. */
const RUN_WIDTHS: Uint8Array = SIMPLE_WIDTHS.map((width) =>
  width === 0 ? UNKNOWN_RUN_WIDTH : width,
);

/** Cached `isJoiningMark` for the Basic Multilingual Plane: 0 until first asked, 1 no, 2 yes. */
const marks = new Uint8Array(0x10000);

/**
 * Code points kept in one cell: the base and 31 more. UAX #15's Stream-Safe Text Format
 * allows 30 combining marks in a row, the longest emoji sequences have about ten, and
 * nothing a person reads needs more. What joins a cluster past this is dropped, so a
 * run of marks or joiners of any length costs the same per byte.
 */
export const MAX_CELL_CODE_POINTS = 32;

/**
 * Finds where grapheme clusters end, one code point at a time, so that a cluster cut by the
 * end of a batch goes on with the next batch without looking at its start again.
 */
export class GraphemeSegmenter {
  /** The cluster began with a simple or a zero-width code point (see `extend`). */
  private narrowBase = false;
  private prevKind = Kind.Other;
  /** GB11: a pictograph, extenders, then a joiner (2) make a following pictograph join. */
  private emoji = 0;
  /** GB9c: a consonant (1), then extenders and linkers with at least one linker (2). */
  private conjunct = 0;
  /** Regional indicators in a row. */
  private regional = 0;

  /** Starts a cluster with `cp`. */
  start(cp: number): void {
    this.narrowBase = simpleWidth(cp) !== 0 || isZeroWidthCodePoint(cp);
    const first = propertiesOf(cp);
    this.prevKind = first & KIND_MASK;
    this.emoji = this.prevKind === Kind.Pictographic ? 1 : 0;
    this.conjunct = (first & INCB_MASK) === INCB_CONSONANT ? 1 : 0;
    this.regional = this.prevKind === Kind.RegionalIndicator ? 1 : 0;
  }

  /** Whether `cp` joins the cluster so far; when it does, it becomes part of it. */
  extend(cp: number): boolean {
    const prevKind = this.prevKind;
    const current = propertiesOf(cp);
    const kind = current & KIND_MASK;
    const incb = current & INCB_MASK;
    const join =
      prevKind !== Kind.Control &&
      kind !== Kind.Control && // GB4, GB5
      ((prevKind === Kind.L &&
        (kind === Kind.L || kind === Kind.V || kind === Kind.LV || kind === Kind.LVT)) || // GB6
        ((prevKind === Kind.LV || prevKind === Kind.V) && (kind === Kind.V || kind === Kind.T)) || // GB7
        ((prevKind === Kind.LVT || prevKind === Kind.T) && kind === Kind.T) || // GB8
        kind === Kind.Extend ||
        kind === Kind.Joiner ||
        kind === Kind.SpacingMark || // GB9, GB9a
        prevKind === Kind.Prepend || // GB9b
        (this.conjunct === 2 && incb === INCB_CONSONANT) || // GB9c
        (this.emoji === 2 && kind === Kind.Pictographic) || // GB11
        (kind === Kind.RegionalIndicator && this.regional % 2 === 1)); // GB12, GB13
    // After a simple base, or a base that is itself zero-width, only zero-width code points
    // join: a letter followed by an emoji modifier or by a spacing vowel of another script
    // is two cells, as it is when the two arrive in separate batches (the letter is written
    // before the rest is seen, and zero-width code points then attach to its cell).
    if (!join || (this.narrowBase && !isZeroWidthCodePoint(cp))) return false;
    const emoji = this.emoji;
    this.emoji =
      kind === Kind.Pictographic
        ? 1
        : emoji === 1 && kind === Kind.Extend
          ? 1
          : emoji === 1 && kind === Kind.Joiner
            ? 2
            : 0;
    if (incb === INCB_CONSONANT) this.conjunct = 1;
    else if (this.conjunct >= 1 && incb === INCB_LINKER) this.conjunct = 2;
    else if (this.conjunct >= 1 && incb !== INCB_EXTEND) this.conjunct = 0;
    this.regional = kind === Kind.RegionalIndicator ? this.regional + 1 : 0;
    this.prevKind = kind;
    return true;
  }
}

const segmenter = new GraphemeSegmenter();

/**
 * End (exclusive) of the cluster that starts at `start`; `count` when it reaches the end of
 * the text, where what arrives next may still extend it.
 */
export function clusterEnd(cps: ArrayLike<number>, start: number, count: number): number {
  segmenter.start(cps[start] as number);
  for (let j = start + 1; j < count; j++) if (!segmenter.extend(cps[j] as number)) return j;
  return count;
}

/** Splits text into extended grapheme clusters. */
export function splitGraphemes(text: string): string[] {
  const cps = Array.from(text, (ch) => ch.codePointAt(0) as number);
  const out: string[] = [];
  for (let i = 0; i < cps.length;) {
    const end = clusterEnd(cps, i, cps.length);
    out.push(String.fromCodePoint(...cps.slice(i, end)));
    i = end;
  }
  return out;
}
