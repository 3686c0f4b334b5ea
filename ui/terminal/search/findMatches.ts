// Finding text in the scrollback and screen of terminal panes, with every match in cell
// columns: a row's text is built from its cells, so emoji and wide characters before a match
// do not shift its highlight.
import type { CellRow, Selection } from '../core/Cell';

export interface SearchMatch {
  targetId: string;
  /** Buffer row: scrollback rows first, then grid rows. */
  absRow: number;
  startCol: number;
  /** Inclusive. */
  endCol: number;
}

export interface SearchableScreen {
  readonly bufferLength: number;
  getBufferRow(bufferRow: number): CellRow | undefined;
}

interface IndexedRow {
  text: string;
  /** For every UTF-16 unit of text: the column and width of its cell. */
  col: number[];
  width: number[];
}

function indexRow(cells: CellRow): IndexedRow {
  let text = '';
  const col: number[] = [];
  const width: number[] = [];
  cells.forEach((cell, c) => {
    if (cell.width === 0) return;
    const char = cell.char === '' ? ' ' : cell.char;
    for (let i = 0; i < char.length; i++) {
      col.push(c);
      width.push(Math.max(1, cell.width));
    }
    text += char;
  });
  return { text, col, width };
}

/** The query as a regular expression in regex mode, or null for a plain search. */
function compile(query: string, regex: boolean): RegExp | null {
  if (!regex) return null;
  try {
    return new RegExp(query, 'gi');
  } catch {
    return null; // an invalid expression is searched as plain text
  }
}

function rowSpans(text: string, query: string, pattern: RegExp | null): [number, number][] {
  const spans: [number, number][] = [];
  if (pattern) {
    pattern.lastIndex = 0;
    for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
      const length = Math.max(1, m[0].length);
      if (m.index >= text.length) break;
      spans.push([m.index, Math.min(text.length, m.index + length)]);
      if (m[0].length === 0) pattern.lastIndex = m.index + 1;
    }
    return spans;
  }
  const haystack = text.toLowerCase();
  const needle = query.toLowerCase();
  for (
    let at = haystack.indexOf(needle);
    at >= 0;
    at = haystack.indexOf(needle, at + needle.length)
  )
    spans.push([at, at + needle.length]);
  return spans;
}

export function findMatches(
  targetIds: readonly string[],
  screens: ReadonlyMap<string, SearchableScreen>,
  query: string,
  regex: boolean,
): SearchMatch[] {
  if (query.trim() === '') return [];
  const pattern = compile(query, regex);
  const matches: SearchMatch[] = [];
  for (const targetId of targetIds) {
    const screen = screens.get(targetId);
    if (!screen) continue;
    for (let absRow = 0; absRow < screen.bufferLength; absRow++) {
      const cells = screen.getBufferRow(absRow);
      if (!cells || cells.length === 0) continue;
      const row = indexRow(cells);
      for (const [a, b] of rowSpans(row.text, query, pattern)) {
        const last = b - 1;
        matches.push({
          targetId,
          absRow,
          startCol: row.col[a] ?? 0,
          endCol: (row.col[last] ?? 0) + (row.width[last] ?? 1) - 1,
        });
      }
    }
  }
  return matches;
}

export function matchSelection(match: SearchMatch): Selection {
  return {
    startRow: match.absRow,
    startCol: match.startCol,
    endRow: match.absRow,
    endCol: match.endCol,
    kind: 'search',
  };
}

/** The viewport offset that shows a match about half a screen below the top. */
export function offsetShowing(absRow: number, scrollbackLength: number, rows: number): number {
  if (absRow >= scrollbackLength) return 0;
  return Math.max(0, scrollbackLength - Math.max(0, absRow - Math.floor(rows / 2)));
}
