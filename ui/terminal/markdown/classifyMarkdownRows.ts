// Markdown lines among the visible rows of a terminal: headings, rules, fenced code, tables
// and inline markup, so that the pane can draw them again in an overlay.
import type { MarkdownRow } from '../core/RegionCaches';

export type MarkdownKind =
  | 'h1'
  | 'h2'
  | 'h3'
  | 'h4'
  | 'h5'
  | 'h6'
  | 'hr'
  | 'code-fence'
  | 'code-block'
  | 'table-sep'
  | 'table-header'
  | 'table-row'
  | 'inline';

export interface MarkdownDescriptor extends MarkdownRow {
  kind: MarkdownKind;
  text: string;
  lang?: string;
}

export const HEADING_ROW_SCALE: Readonly<Record<string, number>> = {
  h1: 2,
  h2: 1.75,
  h3: 1.5,
  h4: 1.3,
  h5: 1.15,
  h6: 1.08,
};
export const HEADING_FONT_SCALE: Readonly<Record<string, number>> = {
  h1: 1.85,
  h2: 1.6,
  h3: 1.35,
  h4: 1.15,
  h5: 1.05,
  h6: 1,
};
export const HEADING_FONT_WEIGHT: Readonly<Record<string, number>> = {
  h1: 700,
  h2: 700,
  h3: 600,
  h4: 600,
  h5: 500,
  h6: 500,
};

const FENCE = /^ {0,3}```(\w*)\s*$/u;
const HEADING = /^ {0,3}(#{1,6})\s+\S/u;
const RULE = /^ {0,3}(?:(?:-\s*){3,}|(?:\*\s*){3,}|(?:_\s*){3,})$/u;
const TABLE_SEP = /^\|?[\s|:-]*\|[\s|:-]*\|?\s*$/u;
const INLINE = /\*\*[^\s*][^*]*?\*\*|\*[^\s*][^*\n]*?\*|`[^`\n]+`/u;

const isTableRow = (text: string) => /^\s*\|/u.test(text) && (text.match(/\|/gu)?.length ?? 0) >= 2;
const isTableSep = (text: string) => {
  const t = text.trim();
  return TABLE_SEP.test(t) && t.includes('--');
};

export function classifyMarkdownRows(rows: readonly string[]): (MarkdownDescriptor | null)[] {
  const texts = rows.map((r) => r.trimEnd());
  const out: (MarkdownDescriptor | null)[] = texts.map(() => null);
  let inside = false;
  let lang: string | undefined;
  texts.forEach((text, i) => {
    if (text === '') return;
    const fence = FENCE.exec(text);
    if (fence) {
      if (!inside) {
        inside = true;
        lang = fence[1] !== '' ? fence[1] : undefined;
        out[i] = { kind: 'code-fence', text, ...(lang !== undefined ? { lang } : {}) };
      } else {
        inside = false;
        out[i] = { kind: 'code-fence', text };
        lang = undefined;
      }
    } else if (inside) {
      out[i] = { kind: 'code-block', text, ...(lang !== undefined ? { lang } : {}) };
    }
  });
  texts.forEach((text, i) => {
    if (text === '' || out[i]) return;
    const heading = HEADING.exec(text);
    if (heading) out[i] = { kind: `h${heading[1]?.length ?? 1}` as MarkdownKind, text };
    else if (RULE.test(text)) out[i] = { kind: 'hr', text };
    else if (isTableSep(text)) {
      out[i] = { kind: 'table-sep', text };
      const above = texts[i - 1];
      if (i > 0 && above !== undefined && !out[i - 1] && isTableRow(above))
        out[i - 1] = { kind: 'table-header', text: above };
    }
  });
  texts.forEach((_, i) => {
    if (out[i]?.kind !== 'table-sep') return;
    for (let j = i + 1; j < texts.length; j++) {
      const text = texts[j] ?? '';
      if (out[j] || text === '' || !isTableRow(text)) break;
      out[j] = { kind: 'table-row', text };
    }
  });
  texts.forEach((text, i) => {
    if (text !== '' && !out[i] && INLINE.test(text)) out[i] = { kind: 'inline', text };
  });
  return out;
}

/** A row's height in CSS pixels for its descriptor, h being the cell height. */
export function markdownRowHeight(d: MarkdownRow | null | undefined, h: number): number {
  if (!d) return h;
  const scale = HEADING_ROW_SCALE[d.kind];
  return scale === undefined ? h : Math.round(h * scale);
}

export interface InlinePiece {
  text: string;
  style?: 'bold' | 'italic' | 'code';
}

/** Splits a text into plain text and bold, italic and code spans (markers removed). */
export function inlinePieces(text: string): InlinePiece[] {
  const pattern = /\*\*([^\s*][^*]*?)\*\*|\*([^\s*][^*\n]*?)\*|`([^`\n]+)`/gu;
  const pieces: InlinePiece[] = [];
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index > at) pieces.push({ text: text.slice(at, m.index) });
    if (m[1] !== undefined) pieces.push({ text: m[1], style: 'bold' });
    else if (m[2] !== undefined) pieces.push({ text: m[2], style: 'italic' });
    else pieces.push({ text: m[3] ?? '', style: 'code' });
    at = m.index + m[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at) });
  return pieces;
}
