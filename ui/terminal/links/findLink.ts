// Links in what programs print: web and file URLs, bare domain names and image paths found in
// a row's text, and the cell columns they cover.

/** A link found in a text: start inclusive, end exclusive, as offsets into the text. */
export interface TextLink {
  target: string;
  start: number;
  end: number;
}

const QUOTES = '\u2018\u2019\u201A\u201B\u201C\u201D\u201E\u201F\u2039\u203A\u00AB\u00BB';
const RETURN_SYMBOLS = '\u23CE\u21B5\u240D\u240A';
// Characters that end a URL.
const STOP = `\\s<>"'\`${QUOTES}${RETURN_SYMBOLS})\\]}`;

const URL_PATTERN = new RegExp(`\\b(?:https?://|file:///)[^${STOP}]+`, 'giu');
const IMAGE_PATH_PATTERN = /\.{0,2}\/[^<>"'`]*?\.(?:png|jpe?g|gif|webp|bmp|svg|tiff?)\b/giu;
const LABEL = '[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?';
const DOMAIN_CORE = `(?:${LABEL}\\.)+[a-z]{2,63}(?::\\d{2,5})?`;
const DOMAIN_PATTERN = new RegExp(`\\b${DOMAIN_CORE}(?:/[^${STOP}]*)?`, 'giu');
const WHOLE_DOMAIN = new RegExp(`^${DOMAIN_CORE}(?:/.*)?$`, 'iu');
const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//iu;

const LEAD_LINK = new RegExp(`^[\\s<>"'\`${QUOTES}(\\[{]+`, 'u');
const TRAIL_LINK = new RegExp(`[\\s<>"'\`${QUOTES}${RETURN_SYMBOLS})\\]},.;:!?]+$`, 'u');
const LEAD_PATH = /^[\s([{"'=]+/u;
const TRAIL_PATH = /[\s)\]},"';:!?]+$/u;

export function trimLinkPunctuation(text: string): string {
  return text.replace(LEAD_LINK, '').replace(TRAIL_LINK, '');
}

export function trimPathPunctuation(text: string): string {
  return text.replace(LEAD_PATH, '').replace(TRAIL_PATH, '');
}

/** The link's normalised URL, or '' when it is no usable http, https or file link. */
export function normalizeLinkTarget(text: string): string {
  let t = trimLinkPunctuation(text);
  if (t === '') return '';
  if (!SCHEME.test(t)) {
    if (!WHOLE_DOMAIN.test(t)) return '';
    t = `https://${t}`;
  }
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return '';
  }
  return url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'file:'
    ? url.href
    : '';
}

function trimmedSpan(match: RegExpExecArray, trim: (text: string) => string) {
  const trimmed = trim(match[0]);
  const start = match.index + match[0].indexOf(trimmed);
  return { trimmed, start, end: start + trimmed.length };
}

/** The link covering `offset` in `text`; the first pattern family that covers it decides. */
export function findLinkAt(text: string, offset: number): TextLink | null {
  for (const match of text.matchAll(URL_PATTERN)) {
    const { trimmed, start, end } = trimmedSpan(match, trimLinkPunctuation);
    if (start <= offset && offset < end) {
      const target = normalizeLinkTarget(trimmed);
      return target === '' ? null : { target, start, end };
    }
  }
  for (const match of text.matchAll(IMAGE_PATH_PATTERN)) {
    const { trimmed, start, end } = trimmedSpan(match, trimPathPunctuation);
    if (trimmed !== '' && start <= offset && offset < end) return { target: trimmed, start, end };
  }
  for (const match of text.matchAll(DOMAIN_PATTERN)) {
    const { trimmed, start, end } = trimmedSpan(match, trimLinkPunctuation);
    if (trimmed === '') continue;
    const before = start > 0 ? (text[start - 1] ?? '') : '';
    if (before !== '' && /[@/\\.\w-]/u.test(before)) continue;
    if (start <= offset && offset < end) {
      const target = normalizeLinkTarget(trimmed);
      return target === '' ? null : { target, start, end };
    }
  }
  return null;
}
