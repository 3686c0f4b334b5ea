// Re-encodes a pane's visible rows as terminal escape sequences for a remote viewer, sending
// only what changed since the previous frame: rows whose encoded text differs are rewritten
// whole, a row carries SGR changes only where the style changes, and a frame in which neither
// a row nor the cursor changed is empty, so an idle pane produces no traffic.

import { BLANK_CELL, type Cell, type CellColor } from '../terminal/core/Cell';
import type { RenderSource } from '../terminal/render/RenderSource';

const ESC = '\x1b';
/** Hide the cursor, button-event mouse reports in SGR form on, reset attributes, clear, home. */
const FULL_REDRAW_PREFIX = `${ESC}[?25l${ESC}[?1002h${ESC}[?1006h${ESC}[0m${ESC}[2J${ESC}[H`;
/** What a viewer's terminal gets when the pane stops mirroring: mouse reports off, cursor on. */
export const RELEASE_SEQUENCE = `${ESC}[?1002l${ESC}[?1006l${ESC}[?25h`;

const encoder = new TextEncoder();

function sgrColor(color: CellColor, base: number, out: number[]): void {
  if (color.type === 'default') out.push(base + 9);
  else if (color.type === 'indexed') {
    const i = color.index;
    if (i < 8) out.push(base + i);
    else if (i < 16) out.push(base + 60 + (i - 8));
    else out.push(base + 8, 5, i);
  } else out.push(base + 8, 2, color.r, color.g, color.b);
}

/** The SGR sequence that sets a cell's attributes and colours from a reset state. */
export function cellSgr(cell: Cell): string {
  const params = [0];
  const a = cell.attrs;
  if (a.bold) params.push(1);
  if (a.dim) params.push(2);
  if (a.italic) params.push(3);
  if (a.underline) params.push(4);
  if (a.inverse) params.push(7);
  if (a.strikethrough) params.push(9);
  sgrColor(cell.fg, 30, params);
  sgrColor(cell.bg, 40, params);
  return `${ESC}[${params.join(';')}m`;
}

/** One row as text: continuation cells skipped, SGR only where the style changes. */
export function encodeRow(cells: readonly Cell[], cols: number): string {
  let out = '';
  let sgr = '';
  for (let x = 0; x < cols; x++) {
    const cell = cells[x] ?? BLANK_CELL;
    if (cell.width === 0) continue;
    const next = cellSgr(cell);
    if (next !== sgr) out += sgr = next;
    out += cell.char === '' ? ' ' : cell.char;
  }
  return out;
}

interface SentCursor {
  row: number;
  col: number;
  visible: boolean;
}

export class FrameEncoder {
  /** The encoded text of each row last sent; its length is the last frame's row count. */
  private previous: string[] = [];
  private lastCursor: SentCursor = { row: -1, col: -1, visible: false };

  /** Forgets what was sent: the next frame redraws everything. */
  reset(): void {
    this.previous = [];
    this.lastCursor = { row: -1, col: -1, visible: false };
  }

  encode(source: RenderSource, rows: number, cols: number): string {
    const grid = source.getVisibleGrid(0, 0);
    let out = '';
    const full = this.previous.length !== rows;
    if (full) {
      out += FULL_REDRAW_PREFIX;
      this.previous = new Array<string>(rows).fill('');
    }
    for (let r = 0; r < rows; r++) {
      const line = encodeRow(grid[r] ?? [], cols);
      if (full || line !== this.previous[r]) {
        this.previous[r] = line;
        out += `${ESC}[${r + 1};1H${ESC}[K${line}`;
      }
    }
    const cursor = source.cursor;
    const visible = cursor.visible && !source.cursorHidden;
    const last = this.lastCursor;
    if (
      out !== '' ||
      visible !== last.visible ||
      cursor.row !== last.row ||
      cursor.col !== last.col
    ) {
      out += `${ESC}[0m`;
      out += visible ? `${ESC}[${cursor.row + 1};${cursor.col + 1}H${ESC}[?25h` : `${ESC}[?25l`;
      this.lastCursor = { row: cursor.row, col: cursor.col, visible };
    }
    return out;
  }

  /** The frame as UTF-8 bytes, or null when there is nothing to send. */
  encodeBytes(source: RenderSource, rows: number, cols: number): Uint8Array | null {
    const text = this.encode(source, rows, cols);
    return text === '' ? null : encoder.encode(text);
  }
}
