// A row's text together with the cell column of every UTF-16 unit, so that offsets found in
// the text (links, commands) become cell columns even after wide characters and emoji.
import type { CellRow } from '../core/Cell';

export interface RowText {
  text: string;
  /** cols[i]: the cell column of text unit i; cols[text.length]: the column after the text. */
  cols: number[];
}

export function rowTextWithColumns(row: CellRow | null | undefined): RowText {
  let text = '';
  const cols: number[] = [];
  let end = 0;
  let after = 0;
  row?.forEach((cell, col) => {
    if (cell.width === 0) return;
    const char = cell.char === '' ? ' ' : cell.char;
    for (let i = 0; i < char.length; i++) cols.push(col);
    text += char;
    if (char.trim() !== '') {
      end = text.length;
      after = col + Math.max(1, cell.width);
    }
  });
  cols.length = end;
  cols.push(after);
  return { text: text.slice(0, end), cols };
}

const colOf = (row: RowText, i: number): number => row.cols[i] ?? 0;

/** The text offset of the unit at a cell column (the start of the cluster drawn there), or -1. */
export function offsetAtColumn(row: RowText, col: number): number {
  const n = row.text.length;
  for (let i = 0; i < n; i++) {
    const c = colOf(row, i);
    if (c === col) return i;
    if (c > col) return i > 0 && colOf(row, i - 1) < col ? i - 1 : -1;
  }
  // Inside the right half of a wide last character.
  return n > 0 && col < colOf(row, n) && colOf(row, n - 1) <= col ? n - 1 : -1;
}

/** The cell columns [start, end) that the text range [start, end) covers. */
export function columnsOf(
  row: RowText,
  start: number,
  end: number,
): { start: number; end: number } {
  const n = row.text.length;
  const first = colOf(row, Math.min(start, n));
  const after = colOf(row, Math.min(end, n));
  return { start: first, end: Math.max(after, first + 1) };
}
