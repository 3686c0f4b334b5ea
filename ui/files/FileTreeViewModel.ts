// What a file-tree pane shows, composed as rows of cells for the cell renderer (it is the
// pane's RenderSource): one row per visible entry with its depth guides, disclosure mark and
// name, the inline edit row of a rename or a new entry, and a status row at the bottom that
// does not scroll. Rows are pooled and rewritten in place frame after frame.

import { cellWidth } from '../terminal/core/cellWidth';
import {
  DEFAULT_ATTRS,
  DEFAULT_COLOR,
  type Cell,
  type CellAttrs,
  type CellColor,
  type CursorPosition,
} from '../terminal/core/Cell';
import type { RenderSource } from '../terminal/render/RenderSource';
import type { ThemeRecord } from '../settings/themes';
import { hexChannels } from '../editor/EditorViewModel';
import { codePointCount, fitStatusTexts } from '../editor/lineMetrics';

/** One visible row of the tree. */
export interface TreeEntry {
  readonly path: string;
  readonly name: string;
  readonly isDir: boolean;
  /** 0 for the root's children. */
  readonly depth: number;
  readonly expanded: boolean;
  readonly loading: boolean;
}

export type TreeEditMode = 'rename' | 'create-file' | 'create-folder';

/** The inline edit of a rename or a new entry; caret and anchor count code points of `text`. */
export interface TreeEdit {
  /** Entry index of the row the edit belongs to. */
  readonly index: number;
  readonly mode: TreeEditMode;
  readonly depth: number;
  readonly text: string;
  readonly caret: number;
  readonly anchor: number;
}

export type TreeTheme = Pick<
  ThemeRecord,
  'selectionBg' | 'tabHover' | 'tabInactive' | 'titleBarText'
>;

interface PoolCell {
  char: string;
  fg: CellColor;
  bg: CellColor;
  attrs: CellAttrs;
  width: 0 | 1 | 2;
}

const indexed = (index: number): CellColor => Object.freeze({ type: 'indexed', index });
const RED = indexed(1);
const YELLOW = indexed(3);
const BLUE = indexed(4);
const GREY = indexed(8);
const BRIGHT_WHITE = indexed(15);
const BOLD: CellAttrs = Object.freeze({ ...DEFAULT_ATTRS, bold: true });
const INVERSE: CellAttrs = Object.freeze({ ...DEFAULT_ATTRS, inverse: true });

function rgb(color: string): CellColor {
  const [r, g, b] = hexChannels(color);
  return Object.freeze({ type: 'rgb', r, g, b });
}

export class FileTreeViewModel implements RenderSource {
  rows: number;
  cols: number;
  topRow = 0;
  selectedIndex = 0;
  activePath: string | null = null;
  entries: readonly TreeEntry[] = [];
  editing: TreeEdit | null = null;
  dangerPath: string | null = null;
  statusLeft = '';
  statusRight = '';
  showStatusLine = true;
  ancestors = new Set<number>();
  fieldScroll = 0;
  selectionBg: CellColor = DEFAULT_COLOR;
  activeBg: CellColor = DEFAULT_COLOR;
  statusBg: CellColor = DEFAULT_COLOR;
  statusFg: CellColor = DEFAULT_COLOR;

  readonly viewportPixelOffset = 0;
  readonly viewportOffset = 0;
  readonly scrollbackLength = 0;
  readonly selection = null;
  readonly searchMatches = null;

  private rowPool: PoolCell[][] = [];
  private readonly grid: PoolCell[][] = [];

  constructor(rows: number, cols: number, theme: TreeTheme) {
    this.rows = Math.max(1, Math.floor(rows));
    this.cols = Math.max(1, Math.floor(cols));
    this.setTheme(theme);
  }

  setTheme(theme: TreeTheme): void {
    this.selectionBg = rgb(theme.selectionBg);
    this.activeBg = rgb(theme.tabHover);
    this.statusBg = rgb(theme.tabInactive);
    this.statusFg = rgb(theme.titleBarText);
  }

  resize(rows: number, cols: number): void {
    this.rows = Math.max(1, Math.floor(rows));
    this.cols = Math.max(1, Math.floor(cols));
    this.rowPool = [];
  }

  get stickyBottomRows(): number {
    return this.showStatusLine ? 1 : 0;
  }

  get listRows(): number {
    return Math.max(1, this.rows - (this.showStatusLine ? 1 : 0));
  }

  /** Display index of the new-entry row while a creation is open. */
  get phantomAt(): number | null {
    const edit = this.editing;
    return edit !== null && edit.mode !== 'rename' ? edit.index + 1 : null;
  }

  get displayCount(): number {
    return this.entries.length + (this.phantomAt === null ? 0 : 1);
  }

  /** The entry shown at a display index; null for the phantom row and past the end. */
  entryIndexFor(display: number): number | null {
    const phantom = this.phantomAt;
    if (phantom !== null) {
      if (display === phantom) return null;
      if (display > phantom) display -= 1;
    }
    return display >= 0 && display < this.entries.length ? display : null;
  }

  revealSelection(): void {
    if (this.selectedIndex < this.topRow) this.topRow = this.selectedIndex;
    else if (this.selectedIndex >= this.topRow + this.listRows)
      this.topRow = this.selectedIndex - this.listRows + 1;
    this.clampScroll();
  }

  clampScroll(): void {
    const max = Math.max(0, this.displayCount - this.listRows);
    this.topRow = Math.max(0, Math.min(max, this.topRow));
  }

  /** The entry index under a screen row, or null outside the list or past its end. */
  indexAtScreen(row: number): number | null {
    const display = this.rowAtScreen(row);
    return display === null ? null : this.entryIndexFor(display);
  }

  /** The display index under a screen row, or null outside the list or past its end. */
  rowAtScreen(row: number): number | null {
    if (!Number.isInteger(row) || row < 0 || row >= this.listRows) return null;
    const display = this.topRow + row;
    return display < this.displayCount ? display : null;
  }

  fieldColumn(depth: number): number {
    return depth * 2 + 3;
  }

  fieldWidth(depth: number): number {
    return Math.max(1, this.cols - this.fieldColumn(depth) - 1);
  }

  /** Display row of the open edit: the renamed entry's row, or the phantom row. */
  private editDisplayRow(): number | null {
    const edit = this.editing;
    if (edit === null) return null;
    if (edit.mode !== 'rename') return edit.index + 1;
    const phantom = this.phantomAt;
    return phantom !== null && edit.index >= phantom ? edit.index + 1 : edit.index;
  }

  get cursor(): Readonly<CursorPosition> {
    const edit = this.editing;
    const display = this.editDisplayRow();
    if (edit === null || display === null) return { row: 0, col: 0, visible: false };
    return {
      row: display - this.topRow,
      col: this.fieldColumn(edit.depth) + edit.caret - this.fieldScroll,
      visible: true,
    };
  }

  get cursorHidden(): boolean {
    const display = this.editDisplayRow();
    if (display === null) return true;
    const row = display - this.topRow;
    return row < 0 || row >= this.listRows;
  }

  getVisibleGrid(extraTop: number, extraBottom: number): readonly (readonly Cell[])[] {
    this.computeAncestors();
    this.alignFieldScroll();
    const total = extraTop + this.rows + extraBottom;
    const grid = this.grid;
    grid.length = total;
    const listRows = this.listRows;
    const editRow = this.editDisplayRow();
    for (let h = 0; h < total; h++) {
      const g = h - extraTop;
      if (this.showStatusLine && g === listRows) grid[h] = this.statusRow(h);
      else if (g < 0 || g >= listRows) grid[h] = this.blankRow(h);
      else {
        const display = this.topRow + g;
        if (display === editRow) grid[h] = this.editRow(h);
        else {
          const index = this.entryIndexFor(display);
          grid[h] = index === null ? this.blankRow(h) : this.entryRow(h, index);
        }
      }
    }
    return grid;
  }

  private computeAncestors(): void {
    this.ancestors.clear();
    const selected = this.entries[this.selectedIndex];
    if (selected === undefined) return;
    let depth = selected.depth;
    for (let i = this.selectedIndex - 1; i >= 0 && depth > 0; i--) {
      const entry = this.entries[i] as TreeEntry;
      if (entry.depth < depth) {
        this.ancestors.add(i);
        depth = entry.depth;
      }
    }
  }

  private alignFieldScroll(): void {
    const edit = this.editing;
    if (edit === null) {
      this.fieldScroll = 0;
      return;
    }
    const width = this.fieldWidth(edit.depth);
    if (edit.caret < this.fieldScroll) this.fieldScroll = edit.caret;
    else if (edit.caret > this.fieldScroll + width) this.fieldScroll = edit.caret - width;
    const max = Math.max(0, codePointCount(edit.text) - width);
    this.fieldScroll = Math.max(0, Math.min(max, this.fieldScroll));
  }

  private pooledRow(index: number): PoolCell[] {
    let row = this.rowPool[index];
    if (!row || row.length !== this.cols) {
      row = Array.from({ length: this.cols }, () => ({
        char: ' ',
        fg: DEFAULT_COLOR,
        bg: DEFAULT_COLOR,
        attrs: DEFAULT_ATTRS,
        width: 1 as const,
      }));
      this.rowPool[index] = row;
    }
    return row;
  }

  private clearRow(index: number, fg: CellColor, bg: CellColor): PoolCell[] {
    const row = this.pooledRow(index);
    for (const cell of row) {
      cell.char = ' ';
      cell.fg = fg;
      cell.bg = bg;
      cell.attrs = DEFAULT_ATTRS;
      cell.width = 1;
    }
    return row;
  }

  private blankRow(index: number): PoolCell[] {
    return this.clearRow(index, DEFAULT_COLOR, DEFAULT_COLOR);
  }

  /** Writes text from column x, cut at the right edge; returns the next column. */
  private write(row: PoolCell[], x: number, text: string, fg: CellColor, attrs: CellAttrs): number {
    for (const char of text) {
      const width = Math.max(1, cellWidth(char)) as 1 | 2;
      if (x >= this.cols) return x;
      if (x >= 0) {
        const cell = row[x] as PoolCell;
        cell.char = char;
        cell.fg = fg;
        cell.attrs = attrs;
        cell.width = 1;
        if (width === 2 && x + 1 < this.cols) {
          cell.width = 2;
          const next = row[x + 1] as PoolCell;
          next.char = '';
          next.width = 0;
          next.fg = fg;
          next.attrs = attrs;
        } else if (width === 2) {
          // No room for the right half: leave a blank rather than half a glyph.
          cell.char = ' ';
        }
      }
      x += width;
    }
    return x;
  }

  private guides(row: PoolCell[], depth: number): number {
    let x = 0;
    for (let level = 0; level < depth; level++) x = this.write(row, x, '│ ', GREY, DEFAULT_ATTRS);
    return x;
  }

  private entryRow(index: number, entryIndex: number): PoolCell[] {
    const entry = this.entries[entryIndex] as TreeEntry;
    const armed = entry.path === this.dangerPath;
    const active = !entry.isDir && entry.path === this.activePath;
    const bg = armed
      ? RED
      : entryIndex === this.selectedIndex
        ? this.selectionBg
        : active
          ? this.activeBg
          : DEFAULT_COLOR;
    const row = this.clearRow(index, DEFAULT_COLOR, bg);
    let x = this.guides(row, entry.depth);
    const mark = entry.isDir ? (entry.expanded ? '▾' : '▸') : ' ';
    x = this.write(row, x, ` ${mark} `, GREY, DEFAULT_ATTRS);
    const fg = armed ? BRIGHT_WHITE : entry.isDir ? BLUE : active ? YELLOW : DEFAULT_COLOR;
    const bold = active || this.ancestors.has(entryIndex);
    x = this.write(
      row,
      x,
      entry.isDir ? `${entry.name}/` : entry.name,
      fg,
      bold ? BOLD : DEFAULT_ATTRS,
    );
    if (entry.loading) this.write(row, x, ' …', GREY, DEFAULT_ATTRS);
    return row;
  }

  private editRow(index: number): PoolCell[] {
    const edit = this.editing as TreeEdit;
    const row = this.clearRow(index, DEFAULT_COLOR, this.selectionBg);
    let x = this.guides(row, edit.depth);
    x = this.write(row, x, edit.mode === 'create-folder' ? ' ▸ ' : ' > ', GREY, DEFAULT_ATTRS);
    const chars = [...edit.text];
    const width = this.fieldWidth(edit.depth);
    const from = Math.min(edit.caret, edit.anchor);
    const to = Math.max(edit.caret, edit.anchor);
    const end = Math.min(chars.length, this.fieldScroll + width);
    for (let i = this.fieldScroll; i < end; i++) {
      const selected = i >= from && i < to;
      x = this.write(row, x, chars[i] as string, DEFAULT_COLOR, selected ? INVERSE : DEFAULT_ATTRS);
    }
    if (end < chars.length && x < this.cols) this.write(row, x, '…', GREY, DEFAULT_ATTRS);
    return row;
  }

  private statusRow(index: number): PoolCell[] {
    const row = this.clearRow(index, this.statusFg, this.statusBg);
    const fitted = fitStatusTexts(this.statusLeft, this.statusRight, this.cols);
    this.write(row, 1, fitted.left, this.statusFg, DEFAULT_ATTRS);
    this.write(row, fitted.rightStart, fitted.right, this.statusFg, DEFAULT_ATTRS);
    return row;
  }
}
