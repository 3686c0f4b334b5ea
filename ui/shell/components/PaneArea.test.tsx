// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { paneAreaCorners, paneCorners } from '../model/paneBoxes';
import type { Tab } from '../model/tab';
import { leaf, v } from '../model/testTrees';
import { PaneArea } from './PaneArea';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function tab(id: string, paneTree: Tab['paneTree'], activePaneId: string): Tab {
  return { id, title: id, kind: 'terminal', paneTree, activePaneId };
}

function draw(
  layers: { tab: Tab; shown: boolean }[],
  inactivePaneDim = 0.22,
  tabBarOnTop = true,
  onResizeSplit: (tabId: string, splitId: string, sizes: number[]) => void = () => {},
) {
  const seen: string[] = [];
  render(
    <PaneArea
      layers={layers}
      areaCorners={paneAreaCorners(tabBarOnTop)}
      cornerColor="#101010"
      inactivePaneDim={inactivePaneDim}
      lightTheme={false}
      accent="#f59e0b"
      dividerColor="#333333"
      renderPane={(t, pane, isActive, isVisible) => {
        seen.push(
          `${t.id}/${pane.id}:${isActive ? 'active' : ''}${isVisible ? 'visible' : 'hidden'}`,
        );
        return <span>{pane.id}</span>;
      }}
      onResizeSplit={onResizeSplit}
    />,
  );
  return seen;
}

const box = (paneId: string) =>
  document.querySelector(`[data-pane-box="${paneId}"]`) as HTMLElement;

describe('PaneArea', () => {
  it('builds every layer and shows only the shown one, keeping hidden panes their size', () => {
    const seen = draw([
      { tab: tab('A', v([50, 50], leaf('a1'), leaf('a2')), 'a2'), shown: false },
      { tab: tab('B', leaf('b1'), 'b1'), shown: true },
    ]);
    expect(seen).toEqual(['A/a1:hidden', 'A/a2:hidden', 'B/b1:activevisible']);
    const layers = [...document.querySelectorAll<HTMLElement>('[data-tab-layer]')];
    expect(layers.map((l) => l.style.visibility)).toEqual(['hidden', 'visible']);
    expect(box('a2').style.left).toBe('50%');
    expect(box('a2').style.width).toBe('50%');
  });

  // Each step of a drag changed the window's state, so the whole window rendered again for
  // every frame of the drag. The layer is composited apart only while the divider is held: at
  // rest it would become the frame of the fixed-position menus its panes open.
  it('lays out a dragged divider in the layer alone and stores the sizes where it is let go', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      frames.push(callback);
      return frames.length;
    });
    const runFrames = () => act(() => frames.splice(0).forEach((callback) => callback(0)));
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(
      DOMRect.fromRect({ width: 1000, height: 500 }),
    );
    const stored: number[][] = [];
    const tree = v([50, 50], leaf('a1'), leaf('a2'));
    draw([{ tab: tab('A', tree, 'a2'), shown: true }], 0, true, (_tab, _split, sizes) =>
      stored.push(sizes),
    );
    const divider = document.querySelector('[data-testid=pane-divider]') as HTMLElement;
    const layer = document.querySelector<HTMLElement>('[data-tab-layer]')!;
    expect(layer.style.willChange).toBe('');
    fireEvent.pointerDown(divider, { button: 0, clientX: 500 });
    expect(layer.style.willChange).toBe('transform');
    for (const [x, left] of [
      [300, '30%'],
      [700, '70%'],
      // Past the smallest pane size: the last accepted sizes stay.
      [980, '70%'],
    ] as const) {
      fireEvent.pointerMove(window, { clientX: x });
      runFrames();
      expect(box('a2').style.left).toBe(left);
    }
    expect(stored).toEqual([]);
    fireEvent.pointerMove(window, { clientX: 600 });
    fireEvent.pointerUp(window);
    // The move whose frame had not come yet counts.
    expect(stored).toEqual([[60, 40]]);
    expect(layer.style.willChange).toBe('');
  });

  it('outlines and leaves undimmed only the active pane of a split tab', () => {
    draw([{ tab: tab('A', v([50, 50], leaf('a1'), leaf('a2')), 'a2'), shown: true }], 0.9);
    expect(document.querySelectorAll('[data-testid=active-pane-outline]')).toHaveLength(1);
    expect(box('a1').lastElementChild?.getAttribute('style')).toContain('rgba(0, 0, 0, 0.6)');
    expect(box('a2').children).toHaveLength(1);
    expect(document.querySelectorAll('[data-testid=pane-divider]')).toHaveLength(1);
  });

  // One box over the whole active pane was composited as a pane-sized layer, painted and
  // blended again on every frame of a drag: the outline is thin pieces along the edges.
  it("outlines the active pane with thin edges, curved only in the area's rounded corners", () => {
    // The bottom-left pane of a tab under a top strip: only its bottom-left corner is rounded.
    draw([{ tab: tab('A', v([50, 50], leaf('a1'), leaf('a2')), 'a1'), shown: true }]);
    const pieces = [...document.querySelectorAll<HTMLElement>('[data-outline-piece]')];
    expect(pieces.map((p) => p.dataset.outlinePiece)).toEqual([
      'top',
      'bottom',
      'left',
      'right',
      'bottomLeft',
    ]);
    const style = (name: string) =>
      document.querySelector<HTMLElement>(`[data-outline-piece="${name}"]`)!.style;
    expect(['top', 'bottom'].map((name) => style(name).height)).toEqual(['1px', '1px']);
    expect(['left', 'right'].map((name) => style(name).width)).toEqual(['1px', '1px']);
    // The straight edges stop where the curve takes over.
    expect(style('bottom').left).toBe('calc(0% + 8px)');
    expect(style('left').height).toBe('calc(100% - 8px)');
    expect(style('top').width).toBe('50%');
    const corner = style('bottomLeft');
    expect(corner.borderBottomLeftRadius).toBe('8px');
    expect([corner.width, corner.height]).toEqual(['8px', '8px']);
  });

  // A rounded clip above a terminal's GPU canvas made the compositor mask the canvas on every
  // frame; the panes clip square and the corners are painted over them instead.
  it('clips panes square and paints the rounded corners over them', () => {
    const corners = () =>
      [...document.querySelectorAll<HTMLElement>('[data-pane-area-corner]')].map((c) => [
        c.dataset.paneAreaCorner,
        c.style.width,
      ]);
    draw([{ tab: tab('A', v([50, 50], leaf('a1'), leaf('a2')), 'a2'), shown: true }]);
    expect(box('a1').style.borderRadius).toBe('');
    expect(corners()).toEqual([
      ['bottomRight', '8px'],
      ['bottomLeft', '8px'],
    ]);
    cleanup();
    draw([{ tab: tab('A', leaf('a1'), 'a1'), shown: true }], 0, false);
    expect(corners().map(([name]) => name)).toEqual([
      'topLeft',
      'topRight',
      'bottomRight',
      'bottomLeft',
    ]);
  });

  it('draws one pane without outline, dimming or divider, and no overlay with dimming off', () => {
    draw([{ tab: tab('A', leaf('a1'), 'a1'), shown: true }]);
    expect(document.querySelector('[data-testid=active-pane-outline]')).toBeNull();
    expect(document.querySelector('[data-testid=pane-divider]')).toBeNull();
    cleanup();
    draw([{ tab: tab('A', v([50, 50], leaf('a1'), leaf('a2')), 'a2'), shown: true }], 0);
    expect(box('a1').children).toHaveLength(1);
  });
});

describe('pane box corners', () => {
  const area = paneAreaCorners(true);
  it.each([
    [{ left: 0, top: 0, width: 100, height: 100 }, [0, 0, 8, 8]],
    [{ left: 0, top: 0, width: 50, height: 100 }, [0, 0, 0, 8]],
    [{ left: 50, top: 40, width: 50, height: 60 }, [0, 0, 8, 0]],
    [{ left: 49.995, top: 0, width: 50, height: 50 }, [0, 0, 0, 0]],
    [{ left: 50.005, top: 50, width: 49.99, height: 49.995 }, [0, 0, 8, 0]],
  ])('%j takes the corners %j', (rect, [topLeft, topRight, bottomRight, bottomLeft]) => {
    expect(paneCorners(rect, area)).toEqual({ topLeft, topRight, bottomRight, bottomLeft });
  });

  it('rounds the top corners too when the tab bar is at the side', () => {
    expect(
      paneCorners({ left: 0, top: 0, width: 100, height: 100 }, paneAreaCorners(false)),
    ).toEqual({
      topLeft: 8,
      topRight: 8,
      bottomRight: 8,
      bottomLeft: 8,
    });
  });
});
