// Grapheme clusters (UAX #29) from the platform's Intl.Segmenter, with a shortcut for the
// code points that always form a cluster of their own: most text is Latin or CJK, and
// segmenting it character by character would dominate the parser's time.

const segmenter: Intl.Segmenter | null =
  typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function'
    ? new Intl.Segmenter(undefined, { granularity: 'grapheme' })
    : null;

export function hasSegmenter(): boolean {
  return segmenter !== null;
}

/**
 * Width (1 or 2) of a code point that never joins its neighbours into a cluster when its
 * neighbour is one of these too, and that is neither zero-width nor an emoji; 0 for every
 * other code point. These have Grapheme_Cluster_Break Other (Hangul syllables LV/LVT, which
 * only join a leading jamo before them, and a leading jamo is not in this set).
 */
export function simpleWidth(cp: number): 0 | 1 | 2 {
  if (cp < 0x300) {
    if (cp >= 0x20 && cp < 0x7f) return 1;
    // Not C1 controls; not © and ® (Extended_Pictographic) nor the soft hyphen (zero width).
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

/** Splits text into extended grapheme clusters (code points one by one without a segmenter). */
export function splitGraphemes(text: string): string[] {
  if (segmenter === null) return Array.from(text);
  const out: string[] = [];
  for (const part of segmenter.segment(text)) out.push(part.segment);
  return out;
}

/**
 * Whether a cluster at the end of the text received so far could still be changed by what
 * follows (a combining mark, a variation selector, an emoji modifier or joiner, the second
 * regional indicator of a flag). A lone code point of the simple set is written at once:
 * what follows it either starts a new cluster or is zero-width and attaches to its cell. (An
 * emoji modifier straight after a letter would join it too; no program writes that.)
 */
export function mayGrowGrapheme(cluster: string): boolean {
  const cp = cluster.codePointAt(0) as number;
  return !(cluster.length === (cp > 0xffff ? 2 : 1) && simpleWidth(cp) !== 0);
}

const enum Kind {
  Unknown = 0,
  Simple = 1,
  Extend = 2,
  Joiner = 3,
  Pictographic = 4,
  RegionalIndicator = 5,
  Other = 6,
}

const EXTEND = /^[\p{Grapheme_Extend}\p{Emoji_Modifier}]$/u;
const PICTOGRAPHIC = /^\p{Extended_Pictographic}$/u;
/** Kinds by code point, filled on first use from the platform's Unicode properties. */
const kinds = new Uint8Array(0x110000);

function kindOf(cp: number): Kind {
  let kind = kinds[cp] as Kind;
  if (kind !== Kind.Unknown) return kind;
  const ch = String.fromCodePoint(cp);
  if (simpleWidth(cp) !== 0) kind = Kind.Simple;
  else if (cp === 0x200d) kind = Kind.Joiner;
  else if (cp >= 0x1f1e6 && cp <= 0x1f1ff) kind = Kind.RegionalIndicator;
  else if (EXTEND.test(ch)) kind = Kind.Extend;
  else if (PICTOGRAPHIC.test(ch)) kind = Kind.Pictographic;
  else kind = Kind.Other;
  kinds[cp] = kind;
  return kind;
}

/**
 * End of the cluster starting at `start` when it is one of the common shapes that UAX #29
 * settles without context: a base (simple, pictograph, regional-indicator pair) or a lone
 * extender, then extenders, with pictographs joined by ZWJ (GB9, GB11, GB12). Returns `count`
 * when the cluster runs to the end of the text, and -1 when a code point of any other kind
 * (spacing marks, Hangul jamo, prepended marks, Indic conjuncts, ...) follows or starts it, so
 * the platform segmenter must decide.
 */
export function clusterEnd(cps: Uint32Array, start: number, count: number): number {
  const base = kindOf(cps[start] as number);
  if (base === Kind.Other) return -1;
  let j = start + 1;
  if (base === Kind.RegionalIndicator && j < count && kindOf(cps[j] as number) === Kind.RegionalIndicator) j++;
  while (j < count) {
    const kind = kindOf(cps[j] as number);
    if (kind === Kind.Extend) j++;
    else if (kind === Kind.Joiner) {
      j++;
      if (base === Kind.Pictographic && j < count && kindOf(cps[j] as number) === Kind.Pictographic) j++;
    } else if (kind === Kind.Other) return -1;
    else return j;
  }
  return j;
}
