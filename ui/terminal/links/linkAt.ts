// The link under a cell of the visible screen: an OSC 8 hyperlink set on the cell, else a link
// found in the row's text, both in cell columns.
import type { TerminalScreen } from '../core/TerminalScreen';
import { columnsOf, offsetAtColumn, rowTextWithColumns } from './cellText';
import { findLinkAt, normalizeLinkTarget } from './findLink';

/** A link on a screen row, start inclusive and end exclusive, in cell columns. */
export interface LinkHit {
  row: number;
  target: string;
  start: number;
  end: number;
}

type LinkScreen = Pick<TerminalScreen, 'getBufferRow' | 'screenToBuffer'>;

export function linkAt(screen: LinkScreen, row: number, col: number): LinkHit | null {
  const cells = screen.getBufferRow(screen.screenToBuffer(row));
  if (!cells) return null;
  const url = cells[col]?.attrs.url ?? '';
  if (url !== '') {
    const target = normalizeLinkTarget(url);
    if (target === '') return null;
    let start = col;
    let end = col + 1;
    while (start > 0 && cells[start - 1]?.attrs.url === url) start--;
    while (end < cells.length && cells[end]?.attrs.url === url) end++;
    return { row, target, start, end };
  }
  const text = rowTextWithColumns(cells);
  const offset = offsetAtColumn(text, col);
  if (offset < 0) return null;
  const found = findLinkAt(text.text, offset);
  if (!found) return null;
  return { row, target: found.target, ...columnsOf(text, found.start, found.end) };
}

/** The visible text of an OSC 8 link's cells, to compare with its target. */
export function linkText(screen: LinkScreen, hit: LinkHit): string {
  const cells = screen.getBufferRow(screen.screenToBuffer(hit.row)) ?? [];
  return cells
    .slice(hit.start, hit.end)
    .map((cell) => cell.char)
    .join('');
}
