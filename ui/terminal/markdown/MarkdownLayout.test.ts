import { describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import { MarkdownLayout, type LayoutView } from './MarkdownLayout';

function fakeView() {
  const calls: { heights: readonly number[] | null; overscan: number } = {
    heights: null,
    overscan: 0,
  };
  const view: LayoutView = {
    setRowHeights: (h) => void (calls.heights = [...h]),
    clearRowHeights: () => void (calls.heights = null),
    setOverscanTopRowHeight: (h) => void (calls.overscan = h),
  };
  return { view, calls };
}

describe('MarkdownLayout', () => {
  it('draws a heading row taller and moves the rows below it down', () => {
    const term = testTerminal(5, 30).write('## Two\r\nplain\r\n*it*\r\n');
    const { view, calls } = fakeView();
    const layout = new MarkdownLayout(term.screen);
    expect(layout.layout(view, 17, true)).toBe(true);
    expect(layout.rows).toEqual([
      { row: 0, kind: 'h2', text: '## Two', lang: undefined, top: 0, height: 30 },
      { row: 2, kind: 'inline', text: '*it*', lang: undefined, top: 30 + 17, height: 17 },
    ]);
    expect(calls.heights).toEqual([30, 17, 17, 17, 17]);
    // Unchanged screen: nothing to redo.
    expect(layout.layout(view, 17, true)).toBe(false);
    // Turned off: every overlay row and the custom heights go at once.
    expect(layout.layout(view, 17, false)).toBe(true);
    expect(layout.rows).toEqual([]);
    expect(calls.heights).toBeNull();
  });

  it('never styles the row the cursor stands on', () => {
    const term = testTerminal(4, 30).write('# typing');
    const { view, calls } = fakeView();
    const layout = new MarkdownLayout(term.screen);
    layout.layout(view, 17, true);
    expect(layout.rows).toEqual([]);
    expect(calls.heights).toBeNull();
    term.write('\r\n');
    layout.layout(view, 17, true);
    expect(layout.rows.map((r) => r.kind)).toEqual(['h1']);
  });
});
