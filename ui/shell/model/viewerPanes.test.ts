import { describe, expect, it } from 'vitest';
import type { Pane } from './pane';
import type { PaneTree } from './paneTree';
import type { Tab } from './tab';
import { ViewerPaneMode, viewerPaneList } from './viewerPanes';

function tabOf(panes: Pane[], kind: Tab['kind'] = 'terminal'): Tab {
  const tree: PaneTree =
    panes.length === 1
      ? { kind: 'leaf', pane: panes[0] as Pane }
      : {
          kind: 'split',
          id: 's',
          direction: 'vertical',
          children: panes.map((pane) => ({ kind: 'leaf', pane })),
          sizes: panes.map(() => 100 / panes.length),
        };
  return { id: 't', title: 'T', kind, paneTree: tree, activePaneId: panes[0]?.id ?? '' };
}

const terminal = (id: string): Pane => ({ id, title: `Terminal ${id}` });

describe('the viewer pane list', () => {
  it('keeps the first 255 panes with indices 0..254, in layout order', () => {
    const panes = Array.from({ length: 300 }, (_, i) => terminal(`p${i}`));
    const list = viewerPaneList(tabOf(panes), () => ({ rows: 10.7, cols: 0 }));
    expect(list).toHaveLength(255);
    expect(list.map((p) => p.index)).toEqual(Array.from({ length: 255 }, (_, i) => i));
    expect(list.at(-1)?.id).toBe('p254');
    // Fractions are cut, values that are not positive become 1.
    expect(list[0]).toMatchObject({ rows: 10, cols: 1, kind: 'terminal', left: 0 });
  });

  it('lists editors and file trees at 24 by 80', () => {
    const list = viewerPaneList(
      tabOf([
        { id: 'e', title: 'a.ts', filePath: '/p/a.ts' },
        { id: 'f', title: 'p', treeSeed: '/p' },
        terminal('t'),
      ]),
      () => undefined,
    );
    expect(list.map(({ kind, rows, cols }) => ({ kind, rows, cols }))).toEqual([
      { kind: 'editor', rows: 24, cols: 80 },
      { kind: 'tree', rows: 24, cols: 80 },
      { kind: 'terminal', rows: 24, cols: 80 },
    ]);
  });

  it('publishes only in pane mode, once per change, again on request; never the orchestration tab', () => {
    const mode = new ViewerPaneMode();
    const tab = tabOf([terminal('a'), terminal('b')]);
    const size = () => ({ rows: 24, cols: 80 });
    expect(mode.publish(tab, size)).toBeNull();
    mode.request();
    expect(mode.publish(tab, size)).toMatchObject({ type: 'panes', activePaneId: 'a' });
    expect(mode.indexOf.get('b')).toBe(1);
    expect(mode.publish(tab, size)).toBeNull();
    expect(mode.publish(tabOf([terminal('x')], 'orchestration'), size)).toBeNull();
    expect(mode.publish(tab, size)).toBeNull();
    mode.request();
    expect(mode.publish(tab, size)?.panes).toHaveLength(2);
    expect(mode.setMode({ enabled: true })).toBe(false);
    expect(mode.setMode({ enabled: false })).toBe(true);
    expect(mode.indexOf.size).toBe(0);
    expect(mode.publish(tab, size)).toBeNull();
  });
});
