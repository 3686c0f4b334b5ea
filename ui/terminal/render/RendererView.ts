// The drawable area of a renderer: its size in cells and its vertical layout (where each row's
// top lies, custom row heights, the extra row above during smooth scrolling), and the mapping
// of pointer positions back to cells. A view covers its renderer's whole canvas, so sizing the
// view sizes the canvas (at the render scale, for the display's pixel ratio).

import type { FrameLayout } from './FrameBuilder';
import type { RenderSource } from './RenderSource';

/** What a view needs of its renderer. */
export interface ViewHost {
  readonly cellWidth: number;
  readonly cellHeight: number;
  sizeCanvas(cssWidth: number, cssHeight: number): void;
  sizeCanvasHeight(cssHeight: number): void;
  ensureInstanceCapacity(cells: number): void;
  drawGrid(source: RenderSource, view: RendererView): void;
}

function count(n: number): number {
  return Number.isFinite(n) ? Math.max(1, Math.floor(n)) : 1;
}

export class RendererView implements FrameLayout {
  rows: number;
  cols: number;
  /** Top of each row in CSS pixels from the canvas top. */
  rowCssTops: Float32Array;
  totalCssHeight: number;
  hasCustomRowHeights = false;
  /** Height of the extra row above during smooth scrolling; 0 means one cell height. */
  overscanTopRowHeight = 0;
  /** Written by each frame and read back by `pixelToCell`. */
  visualFractionPx = 0;
  visualOverscanTopRows = 0;

  constructor(
    readonly renderer: ViewHost,
    rows: number,
    cols: number,
  ) {
    this.rows = count(rows);
    this.cols = count(cols);
    this.rowCssTops = new Float32Array(0);
    this.totalCssHeight = 0;
    this.layOutUniformly();
  }

  render(source: RenderSource): void {
    this.renderer.drawGrid(source, this);
  }

  resize(rows: number, cols: number): void {
    this.rows = count(rows);
    this.cols = count(cols);
    this.hasCustomRowHeights = false;
    this.overscanTopRowHeight = 0;
    this.layOutUniformly();
    this.renderer.sizeCanvas(this.cols * this.renderer.cellWidth, this.totalCssHeight);
    this.renderer.ensureInstanceCapacity(this.rows * this.cols);
  }

  /** Custom heights, one per row (CSS pixels); an empty list returns to uniform rows. */
  setRowHeights(heights: readonly number[]): void {
    if (heights.length === 0) {
      this.clearRowHeights();
      return;
    }
    if (heights.length !== this.rows) {
      console.warn(`setRowHeights: length ${heights.length} != rows ${this.rows}; ignoring`);
      return;
    }
    const cellHeight = this.renderer.cellHeight;
    const tops = new Float32Array(this.rows);
    let total = 0;
    let custom = false;
    heights.forEach((given, i) => {
      const height = Number.isFinite(given) ? Math.max(0, given) : cellHeight;
      tops[i] = total;
      total += height;
      if (height !== cellHeight) custom = true;
    });
    this.rowCssTops = tops;
    this.totalCssHeight = total;
    this.hasCustomRowHeights = custom;
    this.renderer.sizeCanvasHeight(total);
  }

  clearRowHeights(): void {
    if (!this.hasCustomRowHeights && this.overscanTopRowHeight === 0) return;
    this.hasCustomRowHeights = false;
    this.overscanTopRowHeight = 0;
    this.layOutUniformly();
    this.renderer.sizeCanvasHeight(this.totalCssHeight);
  }

  setOverscanTopRowHeight(height: number): void {
    this.overscanTopRowHeight = Number.isFinite(height) ? Math.max(0, height) : 0;
  }

  getOverscanTopRowHeight(): number {
    return this.overscanTopRowHeight > 0 ? this.overscanTopRowHeight : this.renderer.cellHeight;
  }

  getRowCssTop(row: number): number {
    return row >= 0 && row < this.rows ? (this.rowCssTops[row] ?? 0) : 0;
  }

  get totalCssCanvasHeight(): number {
    return this.totalCssHeight;
  }

  /** The cell under a pointer at (x, y) CSS pixels from the canvas's top-left, clamped to the view. */
  pixelToCell(x: number, y: number): { row: number; col: number } {
    const { cellWidth, cellHeight } = this.renderer;
    let col = Math.floor(x / cellWidth);
    const top = this.visualOverscanTopRows > 0 ? y - this.visualFractionPx : y;
    let row: number;
    if (this.hasCustomRowHeights) {
      const below = this.rowCssTops.findIndex((rowTop) => rowTop > top);
      row = Math.max(0, (below < 0 ? this.rows : below) - 1);
    } else {
      row = Math.floor(top / cellHeight);
    }
    row = Math.max(0, Math.min(this.rows - 1, Number.isFinite(row) ? row : 0));
    col = Math.max(0, Math.min(this.cols - 1, Number.isFinite(col) ? col : 0));
    return { row, col };
  }

  private layOutUniformly(): void {
    const cellHeight = this.renderer.cellHeight;
    this.rowCssTops = Float32Array.from({ length: this.rows }, (_, i) => i * cellHeight);
    this.totalCssHeight = this.rows * cellHeight;
  }
}
