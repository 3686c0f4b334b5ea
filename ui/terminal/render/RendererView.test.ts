import { describe, expect, it, vi } from 'vitest';
import { RendererView, type ViewHost } from './RendererView';

function host(cellHeight = 17): ViewHost & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    cellWidth: 8,
    cellHeight,
    sizeCanvas: (w, h) => calls.push(`size ${w}x${h}`),
    sizeCanvasHeight: (h) => calls.push(`height ${h}`),
    ensureInstanceCapacity: (cells) => calls.push(`capacity ${cells}`),
    drawGrid: () => calls.push('draw'),
  };
}

describe('RendererView', () => {
  it('starts with uniform rows', () => {
    const view = new RendererView(host(), 3, 10);
    expect([...view.rowCssTops]).toEqual([0, 17, 34]);
    expect([
      view.totalCssCanvasHeight,
      view.getRowCssTop(2),
      view.getRowCssTop(3),
      view.getRowCssTop(-1),
    ]).toEqual([51, 34, 0, 0]);
  });

  it('lays out custom row heights and maps pointers to their rows', () => {
    const h = host();
    const view = new RendererView(h, 3, 10);
    view.setRowHeights([17, 34, 17]);
    expect([...view.rowCssTops]).toEqual([0, 17, 51]);
    expect([view.totalCssCanvasHeight, view.hasCustomRowHeights]).toEqual([68, true]);
    expect(h.calls).toEqual(['height 68']);
    expect(view.pixelToCell(12, 40)).toEqual({ row: 1, col: 1 });
    expect(view.pixelToCell(0, 60)).toEqual({ row: 2, col: 0 });
    expect(view.pixelToCell(0, 500)).toEqual({ row: 2, col: 0 });
  });

  it('ignores a list of heights of the wrong length with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const view = new RendererView(host(), 3, 10);
    view.setRowHeights([17, 34]);
    expect([...view.rowCssTops]).toEqual([0, 17, 34]);
    expect(warn).toHaveBeenCalledWith('setRowHeights: length 2 != rows 3; ignoring');
    warn.mockRestore();
  });

  it('subtracts the smooth-scroll fraction of the last frame and clamps to the view', () => {
    const view = new RendererView(host(), 3, 10);
    view.visualFractionPx = 5;
    view.visualOverscanTopRows = 1;
    expect(view.pixelToCell(3, 3)).toEqual({ row: 0, col: 0 });
    expect(view.pixelToCell(-20, 5 + 17)).toEqual({ row: 1, col: 0 });
    expect(view.pixelToCell(1000, 5 + 16)).toEqual({ row: 0, col: 9 });
    expect(view.pixelToCell(Number.NaN, Number.NaN)).toEqual({ row: 0, col: 0 });
  });

  it('resizing drops custom heights and the overscan height and sizes the canvas', () => {
    const h = host();
    const view = new RendererView(h, 3, 10);
    view.setRowHeights([17, 34, 17]);
    view.setOverscanTopRowHeight(40);
    expect(view.getOverscanTopRowHeight()).toBe(40);
    view.resize(4, 20);
    expect([...view.rowCssTops]).toEqual([0, 17, 34, 51]);
    expect([view.hasCustomRowHeights, view.getOverscanTopRowHeight()]).toEqual([false, 17]);
    expect(h.calls.slice(-2)).toEqual(['size 160x68', 'capacity 80']);
    view.resize(0, Number.NaN);
    expect([view.rows, view.cols]).toEqual([1, 1]);
  });

  it('clears row heights back to uniform, and ignores a meaningless overscan height', () => {
    const h = host();
    const view = new RendererView(h, 2, 4);
    view.setRowHeights([34, 17]);
    view.clearRowHeights();
    expect([...view.rowCssTops]).toEqual([0, 17]);
    expect(h.calls).toEqual(['height 51', 'height 34']);
    view.clearRowHeights();
    expect(h.calls).toHaveLength(2);
    view.setOverscanTopRowHeight(Number.POSITIVE_INFINITY);
    expect(view.getOverscanTopRowHeight()).toBe(17);
    view.setOverscanTopRowHeight(-3);
    expect(view.overscanTopRowHeight).toBe(0);
  });
});
