// UTF-8 (RFC 3629) without the platform's TextEncoder/TextDecoder, which the core's
// ES-only library does not declare.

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
  let out = '';
  let i = 0;
  while (i < bytes.length) {
    const b = bytes[i] as number;
    const length =
      b < 0x80
        ? 1
        : b >= 0xc0 && b < 0xe0
          ? 2
          : b >= 0xe0 && b < 0xf0
            ? 3
            : b >= 0xf0 && b < 0xf8
              ? 4
              : 0;
    if (length === 1) {
      out += String.fromCharCode(b);
      i++;
      continue;
    }
    if (length === 0) {
      out += '\uFFFD';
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
    out += j === length ? String.fromCodePoint(validCodePoint(cp, length)) : '\uFFFD';
    i += j;
  }
  return out;
}
