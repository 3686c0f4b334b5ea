// Builds one frame's instance data on the CPU: one record per cell with its glyph rectangle,
// its final colours and its row's position, plus the rectangles of underlines, strike-throughs
// and non-block cursors. Nothing here touches the GPU, so it runs (and is tested) in node.

import { BLANK_CELL, type Cell, type Selection } from '../core/Cell';
import { findLigature, mayStartLigature, type Ligature } from './findLigature';
import type { GlyphAtlas, GlyphRect } from './GlyphAtlas';
import { FLOATS_PER_DECORATION, FLOATS_PER_INSTANCE } from './instanceLayout';
import { resolveColor, type RendererPalette } from './RendererPalette';
import type { RenderSource } from './RenderSource';
import { LineRuns } from './LineRuns';

export type CursorStyle = 'block' | 'underline' | 'bar' | (string & {});

/** The vertical layout a frame is placed with (the renderer view). */
export interface FrameLayout {
  readonly rows: number;
  readonly cols: number;
  /** Top of each row, CSS pixels. */
  readonly rowCssTops: ArrayLike<number>;
  /** Height of the extra row drawn above the first during smooth scrolling. */
  getOverscanTopRowHeight(): number;
  /** Written by each frame: the smooth-scroll fraction used and whether the extra row was drawn. */
  visualFractionPx: number;
  visualOverscanTopRows: number;
}

export type GlyphSource = Pick<
  GlyphAtlas,
  | 'renderScale'
  | 'cellHeight'
  | 'deviceCellWidth'
  | 'deviceCellHeight'
  | 'generation'
  | 'getGlyph'
  | 'getWideGlyphLeft'
  | 'getWideGlyphRight'
  | 'getLigatureGlyphSlice'
>;

/** Smaller smooth-scroll fractions are treated as none. */
const MIN_FRACTION_PX = 0.01;

const NORMALISED = Float32Array.from({ length: 256 }, (_, c) => c / 255);
/** Bold is shown by brightening: c * 1.3 + 30, at most 255. */
const BOLD = Uint8Array.from({ length: 256 }, (_, c) => Math.min(255, Math.round(c * 1.3 + 30)));
const DIM = Uint8Array.from({ length: 256 }, (_, c) => Math.round(c * 0.5));

function mapChannels(color: number, table: Uint8Array): number {
  return (
    ((table[(color >>> 16) & 0xff] as number) << 16) |
    ((table[(color >>> 8) & 0xff] as number) << 8) |
    (table[color & 0xff] as number)
  );
}

function ordered(s: Selection): [number, number, number, number] {
  const forward = s.startRow < s.endRow || (s.startRow === s.endRow && s.startCol <= s.endCol);
  return forward
    ? [s.startRow, s.startCol, s.endRow, s.endCol]
    : [s.endRow, s.endCol, s.startRow, s.startCol];
}

export class FrameBuilder {
  /** One record per cell of the frame, in cell order (row by row). */
  instances = new Float32Array(0);
  /**
   * Per cell: 1 when it draws nothing (a space on the default background), so the GPU can be
   * spared it; see `drawnInstances`.
   */
  blank = new Uint8Array(0);
  /** Cells the instance array has room for; it only grows. */
  capacity = 0;
  instanceCount = 0;
  rowsDrawn = 0;
  decorations: number[] = [];
  decorationCount = 0;

  /** Search-match column ranges of each drawn row (from, to, from, to, ...). */
  private readonly matchRanges: number[][] = [];
  private rowTops = new Float32Array(0);
  // Line thickness and cell width of the frame being built, for the underline and strike runs.
  private lineHeight = 1;
  private deviceCellWidth = 1;
  private readonly underlines = new LineRuns((from, to, y, color) =>
    this.pushLine(from, to, y, this.lineHeight, color, this.deviceCellWidth),
  );
  private readonly strikes = new LineRuns((from, to, y, color) =>
    this.pushLine(from, to, y, this.lineHeight, color, this.deviceCellWidth),
  );

  private drawn = new Float32Array(0);

  ensureCapacity(cells: number): void {
    if (cells <= this.capacity) return;
    this.instances = new Float32Array(cells * FLOATS_PER_INSTANCE);
    this.blank = new Uint8Array(cells);
    this.capacity = cells;
  }

  /**
   * The records of the cells that draw something, packed: a blank cell's quad would shade its
   * whole cell to no effect, and on a mostly empty screen (a prompt being typed at) those are
   * most of a frame's work for a software GL.
   */
  drawnInstances(): { data: Float32Array; count: number } {
    const F = FLOATS_PER_INSTANCE;
    if (this.drawn.length < this.instances.length)
      this.drawn = new Float32Array(this.instances.length);
    const from = this.instances;
    const to = this.drawn;
    const blank = this.blank;
    const n = this.instanceCount;
    let count = 0;
    // Runs of drawn cells are copied whole.
    for (let k = 0; k < n;) {
      while (k < n && blank[k] === 1) k++;
      const start = k;
      while (k < n && blank[k] !== 1) k++;
      if (k > start) {
        to.set(from.subarray(start * F, k * F), count * F);
        count += k - start;
      }
    }
    return { data: to, count };
  }

  /**
   * Builds a frame. When the atlas is rebuilt or grows halfway (a flood of new glyphs), the
   * rectangles handed out before are stale (moved, or fractions of the old side), so the frame
   * is built once more.
   */
  build(
    source: RenderSource,
    layout: FrameLayout,
    palette: RendererPalette,
    atlas: GlyphSource,
    cursorStyle: CursorStyle,
  ): void {
    const generation = atlas.generation;
    this.buildOnce(source, layout, palette, atlas, cursorStyle);
    if (atlas.generation !== generation)
      this.buildOnce(source, layout, palette, atlas, cursorStyle);
  }

  private buildOnce(
    source: RenderSource,
    layout: FrameLayout,
    palette: RendererPalette,
    atlas: GlyphSource,
    cursorStyle: CursorStyle,
  ): void {
    const fraction = source.viewportPixelOffset > MIN_FRACTION_PX ? source.viewportPixelOffset : 0;
    const extra = fraction > 0 ? 1 : 0;
    layout.visualFractionPx = fraction;
    layout.visualOverscanTopRows = extra;

    const grid = source.getVisibleGrid(extra, 0);
    const C = layout.cols;
    // Rows beyond the view would land outside the canvas.
    const R = Math.max(0, Math.min(grid.length, layout.rows + extra));
    this.ensureCapacity(R * C);
    if (this.rowTops.length < R) this.rowTops = new Float32Array(R);
    this.rowsDrawn = R;
    this.instanceCount = R * C;
    this.decorationCount = 0;

    const firstBufferRow = source.scrollbackLength - source.viewportOffset - extra;
    this.collectMatches(source.searchMatches, firstBufferRow, R);
    const selection = source.selection;
    const [selStartRow, selStartCol, selEndRow, selEndCol] = selection
      ? ordered(selection)
      : [-1, -1, -2, -1];
    const searchSelection = selection?.kind === 'search';

    const scale = atlas.renderScale;
    const dcw = atlas.deviceCellWidth;
    const dch = atlas.deviceCellHeight;
    const cellHeight = atlas.cellHeight;
    const tops = layout.rowCssTops;
    const stickyFrom = layout.rows - (source.stickyBottomRows ?? 0);
    const overscanTop = extra > 0 ? -layout.getOverscanTopRowHeight() : 0;
    const { table } = palette;
    const {
      fg: paletteFg,
      bg: paletteBg,
      selectionBg,
      searchSelectionBg,
      searchSelectionFg,
      searchMatchBg,
    } = palette.packed;
    const a = this.instances;
    const F = FLOATS_PER_INSTANCE;
    const lineHeight = Math.max(1, Math.round(scale));
    this.lineHeight = lineHeight;
    this.deviceCellWidth = dcw;

    for (let r = 0; r < R; r++) {
      const row: readonly Cell[] = grid[r] ?? [];
      const viewRow = r - extra;
      const cssTop = viewRow < 0 ? overscanTop : (tops[viewRow] ?? viewRow * cellHeight);
      const sticky = viewRow >= 0 && viewRow >= stickyFrom;
      const top = (cssTop + (sticky ? 0 : fraction)) * scale;
      this.rowTops[r] = top;
      const bufferRow = firstBufferRow + r;
      let selFrom = -1;
      let selTo = -1;
      if (bufferRow >= selStartRow && bufferRow <= selEndRow) {
        selFrom = bufferRow === selStartRow ? selStartCol : 0;
        selTo = bufferRow === selEndRow ? selEndCol : Number.MAX_SAFE_INTEGER;
      }
      const ranges = this.matchRanges[r];
      const hasMatches = ranges !== undefined && ranges.length > 0;
      let ligature: Ligature | null = null;
      let ligatureStart = 0;
      let ligatureEnd = 0;
      this.underlines.startRow(top + dch - lineHeight);
      this.strikes.startRow(top + dch * 0.45 - lineHeight);

      for (let x = 0; x < C; x++) {
        const cell = row[x] ?? BLANK_CELL;
        const attrs = cell.attrs;
        let glyph: GlyphRect;
        let space = false;
        if (x < ligatureEnd && ligature) {
          glyph = atlas.getLigatureGlyphSlice(
            ligature.sequence,
            ligature.replacement,
            ligature.span,
            x - ligatureStart,
          );
        } else {
          const found =
            cell.width === 1 && mayStartLigature(cell.char) ? findLigature(row, x) : null;
          if (found) {
            ligature = found;
            ligatureStart = x;
            ligatureEnd = x + found.span;
            glyph = atlas.getLigatureGlyphSlice(found.sequence, found.replacement, found.span, 0);
          } else if (cell.width === 2) {
            glyph = atlas.getWideGlyphLeft(cell.char);
          } else if (cell.width === 0) {
            const left = row[x - 1];
            glyph = atlas.getWideGlyphRight(
              left !== undefined && left.width === 2 ? left.char : ' ',
            );
          } else {
            space = cell.char === '' || cell.char === ' ';
            glyph = atlas.getGlyph(space ? ' ' : cell.char, attrs.italic);
          }
        }

        let fg = cell.fg.type === 'default' ? paletteFg : resolveColor(cell.fg, paletteFg, table);
        let bg = cell.bg.type === 'default' ? paletteBg : resolveColor(cell.bg, paletteBg, table);
        let bgOpaque = cell.bg.type !== 'default';
        if (attrs.bold) fg = mapChannels(fg, BOLD);
        if (attrs.dim) fg = mapChannels(fg, DIM);
        if (attrs.inverse) {
          const swap = fg;
          fg = bg;
          bg = swap;
          bgOpaque = true;
        }
        if (x >= selFrom && x <= selTo) {
          if (searchSelection) {
            bg = searchSelectionBg;
            fg = searchSelectionFg;
          } else {
            bg = selectionBg;
          }
          bgOpaque = true;
        } else if (hasMatches && inRanges(ranges, x)) {
          bg = searchMatchBg;
          bgOpaque = true;
        }

        const k = r * C + x;
        this.blank[k] = space && !bgOpaque ? 1 : 0;
        const i = k * F;
        a[i] = x;
        a[i + 1] = r;
        a[i + 2] = top;
        a[i + 3] = glyph.u;
        a[i + 4] = glyph.v;
        a[i + 5] = glyph.w;
        a[i + 6] = glyph.h;
        a[i + 7] = glyph.xOffset;
        a[i + 8] = glyph.drawWidth;
        a[i + 9] = NORMALISED[(fg >>> 16) & 0xff] as number;
        a[i + 10] = NORMALISED[(fg >>> 8) & 0xff] as number;
        a[i + 11] = NORMALISED[fg & 0xff] as number;
        a[i + 12] = NORMALISED[(bg >>> 16) & 0xff] as number;
        a[i + 13] = NORMALISED[(bg >>> 8) & 0xff] as number;
        a[i + 14] = NORMALISED[bg & 0xff] as number;
        a[i + 15] = bgOpaque ? 1 : 0;
        a[i + 16] = glyph.color ? 1 : 0;

        // Runs of underlined (struck) cells with one colour become one rectangle each.
        this.underlines.cell(x, attrs.underline, fg);
        this.strikes.cell(x, attrs.strikethrough, fg);
      }
      this.underlines.endRow(C);
      this.strikes.endRow(C);
    }

    const cursor = source.cursor;
    const shown =
      cursor.visible && !source.cursorHidden && source.viewportOffset === 0 && fraction === 0;
    const cursorRow = cursor.row + extra;
    if (shown && cursorRow >= 0 && cursorRow < R && cursor.col >= 0 && cursor.col < C) {
      const top = this.rowTops[cursorRow] as number;
      if (cursorStyle === 'block') {
        this.invert(cursorRow * C + cursor.col);
        // A wide character shows the cursor over both of its halves.
        const cell = grid[cursorRow]?.[cursor.col];
        if (cell?.width === 2 && cursor.col + 1 < C) this.invert(cursorRow * C + cursor.col + 1);
      } else {
        const thickness = Math.max(1, Math.round(2 * scale));
        const x = cursor.col * dcw;
        if (cursorStyle === 'underline')
          this.pushRect(x, top + dch - thickness, dcw, thickness, palette.packed.cursor);
        else this.pushRect(x, top, thickness, dch, palette.packed.cursor);
      }
    }
  }

  /** Search matches cut into per-row column ranges for the drawn rows. */
  private collectMatches(
    matches: readonly Selection[] | null,
    firstBufferRow: number,
    rows: number,
  ): void {
    for (let r = 0; r < this.matchRanges.length; r++) (this.matchRanges[r] as number[]).length = 0;
    if (!matches || matches.length === 0) return;
    while (this.matchRanges.length < rows) this.matchRanges.push([]);
    const lastBufferRow = firstBufferRow + rows - 1;
    for (const match of matches) {
      const [startRow, startCol, endRow, endCol] = ordered(match);
      for (let b = Math.max(startRow, firstBufferRow); b <= Math.min(endRow, lastBufferRow); b++) {
        const list = this.matchRanges[b - firstBufferRow] as number[];
        list.push(b === startRow ? startCol : 0, b === endRow ? endCol : Number.MAX_SAFE_INTEGER);
      }
    }
  }

  /** Exchanges an instance's colours and makes its background opaque. */
  private invert(index: number): void {
    const a = this.instances;
    const i = index * FLOATS_PER_INSTANCE;
    for (let k = 0; k < 3; k++) {
      const fg = a[i + 9 + k] as number;
      a[i + 9 + k] = a[i + 12 + k] as number;
      a[i + 12 + k] = fg;
    }
    a[i + 15] = 1;
    this.blank[index] = 0;
  }

  private pushLine(
    from: number,
    to: number,
    y: number,
    height: number,
    color: number,
    cellWidth: number,
  ): void {
    this.pushRect(from * cellWidth, y, (to - from) * cellWidth, height, color);
  }

  private pushRect(x: number, y: number, w: number, h: number, color: number): void {
    const d = this.decorations;
    const i = this.decorationCount * FLOATS_PER_DECORATION;
    d[i] = Math.round(x);
    d[i + 1] = Math.round(y);
    d[i + 2] = Math.round(w);
    d[i + 3] = h;
    d[i + 4] = NORMALISED[(color >>> 16) & 0xff] as number;
    d[i + 5] = NORMALISED[(color >>> 8) & 0xff] as number;
    d[i + 6] = NORMALISED[color & 0xff] as number;
    this.decorationCount++;
  }
}

function inRanges(ranges: readonly number[], x: number): boolean {
  for (let k = 0; k < ranges.length; k += 2)
    if (x >= (ranges[k] as number) && x <= (ranges[k + 1] as number)) return true;
  return false;
}
