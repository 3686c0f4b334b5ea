// The cell records every reader of a terminal screen sees: the renderer, the
// search overlay, the editor and file-tree view models. The screen stores its
// cells packed; these records are what it hands out. Records handed out are
// frozen and may be shared between cells, so a reader must never write them.

/** A cell's foreground or background colour. Indexed colours address the 256-entry palette. */
export type CellColor =
  | { readonly type: 'default' }
  | { readonly type: 'indexed'; readonly index: number }
  | { readonly type: 'rgb'; readonly r: number; readonly g: number; readonly b: number };

/** Rendition of a cell. `url` is the OSC 8 hyperlink target, '' when none. */
export interface CellAttrs {
  readonly bold: boolean;
  readonly italic: boolean;
  readonly underline: boolean;
  readonly strikethrough: boolean;
  readonly inverse: boolean;
  readonly dim: boolean;
  readonly url: string;
}

/** Columns a cell occupies: 2 for the left half of a wide character, 0 for its right half. */
export type CellWidth = 0 | 1 | 2;

/** One grid position. */
export interface Cell {
  /** One grapheme cluster; '' in the right half (continuation cell) of a wide character. */
  readonly char: string;
  readonly fg: CellColor;
  readonly bg: CellColor;
  readonly attrs: CellAttrs;
  readonly width: CellWidth;
}

/**
 * One row of cells as a reader gets it. Grid rows hold exactly `cols` cells; scrollback rows
 * are stored without trailing default blanks and may be shorter (or empty).
 */
export type CellRow = readonly Cell[];

/**
 * A range of the buffer in buffer rows (scrollback rows first, then grid rows), columns
 * inclusive. Start and end may come in either order. `kind` 'search' marks the current hit.
 */
export interface Selection {
  startRow: number;
  startCol: number;
  endRow: number;
  endCol: number;
  kind?: 'search';
}

/** Shell-integration mark kinds (OSC 133): prompt start, command start, output start, command end. */
export type PromptMarkerType = 'A' | 'B' | 'C' | 'D';

/**
 * A prompt mark at a buffer row. `exitCode` only on 'D' marks that carried one; `cwd` is the
 * folder the shell had reported when the mark was written (absent before any report), so a
 * reader that comes later still knows where a command started.
 */
export interface PromptMarker {
  row: number;
  type: PromptMarkerType;
  exitCode?: number;
  cwd?: string;
}

/** Cursor position in the grid; `visible` is toggled by the pane for blinking. */
export interface CursorPosition {
  row: number;
  col: number;
  visible: boolean;
}

export const DEFAULT_COLOR: CellColor = Object.freeze({ type: 'default' });

export const DEFAULT_ATTRS: CellAttrs = Object.freeze({
  bold: false,
  italic: false,
  underline: false,
  strikethrough: false,
  inverse: false,
  dim: false,
  url: '',
});

/** The default cell: a space of width 1, default colours, no attribute, no link. */
export const BLANK_CELL: Cell = Object.freeze({
  char: ' ',
  fg: DEFAULT_COLOR,
  bg: DEFAULT_COLOR,
  attrs: DEFAULT_ATTRS,
  width: 1,
});

export function isDefaultColor(color: CellColor): boolean {
  return color.type === 'default';
}

export function sameColor(a: CellColor, b: CellColor): boolean {
  if (a.type !== b.type) return false;
  if (a.type === 'indexed') return a.index === (b as { index: number }).index;
  if (a.type === 'rgb') {
    const other = b as { r: number; g: number; b: number };
    return a.r === other.r && a.g === other.g && a.b === other.b;
  }
  return true;
}

/** True when the cell equals the default cell exactly. */
export function isDefaultBlank(cell: Cell): boolean {
  const a = cell.attrs;
  return (
    cell.char === ' ' &&
    cell.width === 1 &&
    cell.fg.type === 'default' &&
    cell.bg.type === 'default' &&
    !a.bold &&
    !a.italic &&
    !a.underline &&
    !a.strikethrough &&
    !a.inverse &&
    !a.dim &&
    a.url === ''
  );
}
