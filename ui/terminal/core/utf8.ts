// UTF-8 (RFC 3629) without the platform's TextEncoder/TextDecoder, which the core's
// ES-only library does not declare.

import { simpleWidth } from './graphemes';

export function encodeUtf8(text: string): Uint8Array {
  const out: number[] = [];
  for (const ch of text) {
    const cp = ch.codePointAt(0) as number;
    if (cp < 0x80) out.push(cp);
    else if (cp < 0x800) out.push(0xc0 | (cp >> 6), 0x80 | (cp & 0x3f));
    else if (cp < 0x10000) {
      // A lone surrogate half cannot be encoded; it becomes U+FFFD.
      const c = cp >= 0xd800 && cp <= 0xdfff ? 0xfffd : cp;
      out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f));
    } else
      out.push(
        0xf0 | (cp >> 18),
        0x80 | ((cp >> 12) & 0x3f),
        0x80 | ((cp >> 6) & 0x3f),
        0x80 | (cp & 0x3f),
      );
  }
  return Uint8Array.from(out);
}

/**
 * The code point of a completed sequence, or U+FFFD when it is overlong, a surrogate or
 * beyond U+10FFFF.
 */
export function validCodePoint(cp: number, length: number): number {
  const min = length === 2 ? 0x80 : length === 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0xfffd;
  return cp;
}

/** Decodes bytes; each malformed or cut sequence becomes one U+FFFD. */
export function decodeUtf8(bytes: Uint8Array): string {
  // UTF-16 code units are collected in a typed array and turned into text in large slices:
  // adding one character at a time costs far more on long payloads. No byte yields more
  // than one unit, except a four-byte sequence, which yields two.
  const units = new Uint16Array(bytes.length);
  let n = 0;
  let i = 0;
  while (i < bytes.length) {
    const b = bytes[i] as number;
    if (b < 0x80) {
      units[n++] = b;
      i++;
      continue;
    }
    const length =
      b >= 0xc0 && b < 0xe0 ? 2 : b >= 0xe0 && b < 0xf0 ? 3 : b >= 0xf0 && b < 0xf8 ? 4 : 0;
    if (length === 0) {
      units[n++] = 0xfffd;
      i++;
      continue;
    }
    let cp = b & (0xff >> (length + 1));
    let j = 1;
    for (; j < length && i + j < bytes.length; j++) {
      const c = bytes[i + j] as number;
      if ((c & 0xc0) !== 0x80) break;
      cp = (cp << 6) | (c & 0x3f);
    }
    cp = j === length ? validCodePoint(cp, length) : 0xfffd;
    if (cp > 0xffff) {
      units[n++] = 0xd800 + ((cp - 0x10000) >> 10);
      units[n++] = 0xdc00 + ((cp - 0x10000) & 0x3ff);
    } else units[n++] = cp;
    i += j;
  }
  return unitsToString(units, n);
}

/** Code units per call of String.fromCharCode: well below the engines' argument limits. */
const UNITS_PER_CALL = 8192;

function unitsToString(units: Uint16Array, count: number): string {
  let out = '';
  for (let at = 0; at < count; at += UNITS_PER_CALL) {
    const slice = units.subarray(at, Math.min(count, at + UNITS_PER_CALL));
    out += String.fromCharCode.apply(null, slice as unknown as number[]);
  }
  return out;
}

/**
 * The code point that is a cluster of its own (see `simpleWidth`) whose UTF-8 sequence starts
 * at `i`, packed as (code point << 4) | (width << 2) | (bytes - 1); 0 when the bytes there are
 * anything else: a control, DEL, another code point, a sequence cut by `end` or malformed.
 */
export function simpleCodePointAt(bytes: Uint8Array, i: number, end: number): number {
  const b = bytes[i] as number;
  if (b < 0x80) return b >= 0x20 && b < 0x7f ? (b << 4) | 4 : 0;
  if (b < 0xc2) return 0; // a continuation byte, or the lead of an overlong form
  if (b < 0xe0) {
    if (i + 1 >= end) return 0;
    const b1 = bytes[i + 1] as number;
    if ((b1 & 0xc0) !== 0x80) return 0;
    const cp = ((b & 0x1f) << 6) | (b1 & 0x3f);
    const width = simpleWidth(cp);
    return width === 0 ? 0 : (cp << 4) | (width << 2) | 1;
  }
  if (b >= 0xf0 || i + 2 >= end) return 0; // the simple set lies in the Basic Multilingual Plane
  const b1 = bytes[i + 1] as number;
  const b2 = bytes[i + 2] as number;
  if ((b1 & 0xc0) !== 0x80 || (b2 & 0xc0) !== 0x80) return 0;
  const cp = ((b & 0x0f) << 12) | ((b1 & 0x3f) << 6) | (b2 & 0x3f);
  // Overlong forms decode below U+0800; surrogates are outside the simple set.
  const width = cp < 0x800 ? 0 : simpleWidth(cp);
  return width === 0 ? 0 : (cp << 4) | (width << 2) | 2;
}

/**
 * The whole, well-formed code point beginning at `i` (before `end`), or -1 when the bytes
 * there are cut by `end`, malformed, overlong, a surrogate or beyond U+10FFFF. ASCII, C0
 * controls and DEL included.
 */
export function wholeCodePointAt(bytes: Uint8Array, i: number, end: number): number {
  const b = bytes[i] as number;
  if (b < 0x80) return b;
  const length = b < 0xc2 ? 0 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : b <= 0xf4 ? 4 : 0;
  if (length === 0) return -1;
  let cp = b & (0x7f >> length);
  if (i + length > end) return -1;
  for (let k = 1; k < length; k++) {
    const next = bytes[i + k] as number;
    if ((next & 0xc0) !== 0x80) return -1;
    cp = (cp << 6) | (next & 0x3f);
  }
  return validCodePoint(cp, length) === cp ? cp : -1;
}
