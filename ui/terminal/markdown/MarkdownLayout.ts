// Lays the Markdown rows of the visible screen out once per frame: which rows the overlay
// draws, at which height, and the custom row heights handed to the renderer's view.
import type { TerminalScreen } from '../core/TerminalScreen';
import { classifyMarkdownRows, markdownRowHeight } from './classifyMarkdownRows';

export interface OverlayRow {
  row: number;
  kind: string;
  text: string;
  lang?: string;
  top: number;
  height: number;
}

export interface LayoutView {
  setRowHeights(heights: readonly number[]): void;
  clearRowHeights(): void;
  setOverscanTopRowHeight(height: number): void;
}

export interface LayoutResult {
  rows: OverlayRow[];
  offset: number;
  /** Whether the row heights changed, so the screen must be drawn again. */
  heightsChanged: boolean;
}

const sameRows = (a: readonly OverlayRow[], b: readonly OverlayRow[]) =>
  a.length === b.length &&
  a.every((r, i) => {
    const o = b[i];
    return (
      o !== undefined &&
      r.row === o.row &&
      r.kind === o.kind &&
      r.text === o.text &&
      r.lang === o.lang &&
      r.top === o.top &&
      r.height === o.height
    );
  });

export class MarkdownLayout {
  rows: OverlayRow[] = [];
  offset = 0;
  private lastHeights = '';

  constructor(private readonly screen: TerminalScreen) {}

  /** Returns true when the overlay rows or the offset changed. */
  layout(view: LayoutView | null, cellHeight: number, enabled: boolean): boolean {
    const screen = this.screen;
    if (!view || cellHeight <= 0) return false;
    if (!enabled) {
      const had = this.rows.length > 0 || this.offset !== 0 || this.lastHeights !== '';
      this.rows = [];
      this.offset = 0;
      if (this.lastHeights !== '') {
        view.clearRowHeights();
        screen.dirty = true;
      }
      this.lastHeights = '';
      screen.clearMarkdownRegions();
      return had;
    }
    const pixel = screen.viewportPixelOffset > 0.01 ? screen.viewportPixelOffset : 0;
    const offsetChanged = Math.abs(pixel - this.offset) >= 0.01;
    if (offsetChanged) this.offset = pixel;
    const extra = pixel > 0 ? 1 : 0;
    screen.scanMarkdownInViewport(classifyMarkdownRows, extra);
    const cursorRow =
      screen.cursor.visible && (screen.isAltScreen || screen.viewportOffset === 0)
        ? screen.cursor.row
        : -1;
    const rows: OverlayRow[] = [];
    let custom = false;
    let aboveHeight = 0;
    if (extra) {
      const d = screen.getMarkdownForRow(-1);
      aboveHeight = markdownRowHeight(d, cellHeight);
      if (d) {
        rows.push({
          row: -1,
          kind: d.kind,
          text: d.text,
          lang: d.lang,
          top: -aboveHeight,
          height: aboveHeight,
        });
        if (aboveHeight !== cellHeight) custom = true;
      }
    }
    const heights: number[] = [];
    let y = 0;
    for (let i = 0; i < screen.rows; i++) {
      const d = i === cursorRow ? null : screen.getMarkdownForRow(i);
      const h = markdownRowHeight(d, cellHeight);
      if (d) rows.push({ row: i, kind: d.kind, text: d.text, lang: d.lang, top: y, height: h });
      if (h !== cellHeight) custom = true;
      heights.push(h);
      y += h;
    }
    const key = custom ? heights.join(',') + `|${extra ? aboveHeight : 0}` : '';
    if (key !== this.lastHeights) {
      if (custom) view.setRowHeights(heights);
      else view.clearRowHeights();
      view.setOverscanTopRowHeight(extra ? aboveHeight : 0);
      this.lastHeights = key;
      screen.dirty = true;
    }
    if (sameRows(rows, this.rows)) return offsetChanged;
    this.rows = rows;
    return true;
  }
}
