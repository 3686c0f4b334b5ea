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
  if (row) {
    row.forEach((cell, col) => {
      if (cell.width === 0) return;
      const char = cell.char === '' ? ' ' : cell.char;
      for (let i = 0; i < char.length; i++) cols.push(col);
      text += char;
      if (char.trim() !== '') end = text.length;
    });
  }
  text = text.slice(0, end);
  cols.length = end;
  const last = end > 0 ? (row?.[cols[end - 1]]?.width ?? 1) : 0;
  cols.push(end > 0 ? cols[end - 1] + Math.max(1, last) : 0);
  return { text, cols };
}

/** The text offset of the unit at a cell column (the start of the cluster drawn there), or -1. */
export function offsetAtColumn(row: RowText, col: number): number {
  for (let i = 0; i < row.text.length; i++) {
    if (row.cols[i] === col) return i;
    if (row.cols[i] > col) return i > 0 && row.cols[i - 1] < col ? i - 1 : -1;
  }
  const n = row.text.length;
  // Inside the right half of a wide last character.
  return n > 0 && col < row.cols[n] && row.cols[n - 1] <= col ? n - 1 : -1;
}

/** The cell columns [start, end) that the text range [start, end) covers. */
export function columnsOf(row: RowText, start: number, end: number): { start: number; end: number } {
  const first = row.cols[Math.min(start, row.text.length)];
  const after = end >= row.text.length ? row.cols[row.text.length] : row.cols[end];
  return { start: first, end: Math.max(after, first + 1) };
}
