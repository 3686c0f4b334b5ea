import { describe, expect, it } from 'vitest';
import { layoutPaneTree } from './paneLayout';
import {
  findNeighbourPane,
  findPane,
  firstPaneId,
  listPanes,
  removePane,
  setSplitSizes,
  splitPane,
  updatePane,
  type PaneSide,
  type PaneTree,
  type SplitDirection,
} from './paneTree';
import { deepFreeze, h, idSequence, leaf, pane, shape, v } from './testTrees';

describe('splitPane', () => {
  const cases: {
    name: string;
    tree: () => PaneTree;
    target: string;
    direction: SplitDirection;
    want: string;
  }[] = [
    {
      name: 'only pane, vertical',
      tree: () => leaf('A'),
      target: 'A',
      direction: 'vertical',
      want: 'v[50,50](A,N)',
    },
    {
      name: 'only pane, horizontal',
      tree: () => leaf('A'),
      target: 'A',
      direction: 'horizontal',
      want: 'h[50,50](A,N)',
    },
    {
      name: 'first of [30,70] along the same axis halves its size',
      tree: () => v([30, 70], leaf('A'), leaf('B')),
      target: 'A',
      direction: 'vertical',
      want: 'v[15,15,70](A,N,B)',
    },
    {
      name: 'first of [30,70] across the axis nests a new split and keeps the outer sizes',
      tree: () => v([30, 70], leaf('A'), leaf('B')),
      target: 'A',
      direction: 'horizontal',
      want: 'v[30,70](h[50,50](A,N),B)',
    },
    {
      name: 'deep target joins its own split',
      tree: () => h([50, 50], leaf('A'), v([50, 50], leaf('B'), leaf('C'))),
      target: 'C',
      direction: 'vertical',
      want: 'h[50,50](A,v[50,25,25](B,C,N))',
    },
    {
      name: 'no flattening into an outer split of the same direction',
      tree: () => v([50, 50], leaf('A'), h([50, 50], leaf('B'), leaf('C'))),
      target: 'B',
      direction: 'vertical',
      want: 'v[50,50](A,h[50,50](v[50,50](B,N),C))',
    },
  ];
  it.each(cases)('$name', ({ tree, target, direction, want }) => {
    expect(
      shape(splitPane(deepFreeze(tree()), target, direction, pane('N'), idSequence('s'))),
    ).toBe(want);
  });

  it('gives a new split a fresh id, keeps the id of a split that grows, and reuses untouched subtrees', () => {
    const untouched = h([50, 50], leaf('C'), leaf('D'));
    const tree = v([50, 50], leaf('A'), untouched);
    const grown = splitPane(tree, 'A', 'vertical', pane('N'), idSequence('s'));
    expect(grown.kind === 'split' && grown.id).toBe(tree.id);
    expect(grown.kind === 'split' && grown.children[2]).toBe(untouched);

    const nested = splitPane(tree, 'A', 'horizontal', pane('N'), idSequence('s'));
    expect(
      nested.kind === 'split' && nested.children[0]?.kind === 'split' && nested.children[0].id,
    ).toBe('s1');
  });

  it('leaves the tree as it is for an unknown target', () => {
    const tree = v([50, 50], leaf('A'), leaf('B'));
    expect(splitPane(tree, 'X', 'vertical', pane('N'))).toBe(tree);
  });
});

describe('removePane', () => {
  const cases: {
    name: string;
    tree: () => PaneTree;
    remove: string;
    want: string;
    next: string | undefined;
  }[] = [
    {
      name: 'middle of [25,50,25] shares its size out; the third becomes active',
      tree: () => v([25, 50, 25], leaf('A'), leaf('B'), leaf('C')),
      remove: 'B',
      want: 'v[50,50](A,C)',
      next: 'C',
    },
    {
      name: 'last of [20,30,50]: the new last pane becomes active',
      tree: () => v([20, 30, 50], leaf('A'), leaf('B'), leaf('C')),
      remove: 'C',
      want: 'v[40,60](A,B)',
      next: 'B',
    },
    {
      name: 'first of [20,30,50] shares in proportion to the remaining sizes',
      tree: () => v([20, 30, 50], leaf('A'), leaf('B'), leaf('C')),
      remove: 'A',
      want: 'v[37.5,62.5](B,C)',
      next: 'B',
    },
    {
      name: 'one of a nested pair collapses the pair; the outer sizes stay',
      tree: () => v([40, 60], leaf('A'), h([50, 50], leaf('B'), leaf('C'))),
      remove: 'B',
      want: 'v[40,60](A,C)',
      next: 'C',
    },
    {
      name: 'a split that moves up is not merged with a parent of its direction',
      tree: () => v([40, 60], leaf('A'), h([30, 70], leaf('B'), v([50, 50], leaf('C'), leaf('D')))),
      remove: 'B',
      want: 'v[40,60](A,v[50,50](C,D))',
      next: 'C',
    },
    {
      name: 'collapse to a subtree activates its first pane',
      tree: () => v([50, 50], leaf('A'), h([50, 50], leaf('B'), leaf('C'))),
      remove: 'A',
      want: 'h[50,50](B,C)',
      next: 'B',
    },
    {
      name: 'removing a zero-sized pane changes no other size',
      tree: () => v([0, 40, 60], leaf('A'), leaf('B'), leaf('C')),
      remove: 'A',
      want: 'v[40,60](B,C)',
      next: 'B',
    },
    {
      name: 'remaining sizes that sum to 0 stay 0 instead of becoming NaN',
      tree: () => v([0, 0, 100], leaf('A'), leaf('B'), leaf('C')),
      remove: 'C',
      want: 'v[0,0](A,B)',
      next: 'B',
    },
    {
      name: 'the only pane leaves no tree',
      tree: () => leaf('A'),
      remove: 'A',
      want: '(none)',
      next: undefined,
    },
  ];
  it.each(cases)('$name', ({ tree, remove, want, next }) => {
    const result = removePane(deepFreeze(tree()), remove);
    expect(shape(result.tree)).toBe(want);
    expect(result.nextActiveId).toBe(next);
  });

  it('returns the same tree and no next pane for an unknown id', () => {
    const tree = v([50, 50], leaf('A'), leaf('B'));
    expect(removePane(tree, 'X')).toEqual({ tree, nextActiveId: undefined });
    expect(removePane(tree, 'X').tree).toBe(tree);
  });
});

describe('findNeighbourPane', () => {
  // A | [B over C]
  const sideBySide = v([50, 50], leaf('A'), h([50, 50], leaf('B'), leaf('C')));
  // [A | B] over [C | D]
  const grid = h([50, 50], v([50, 50], leaf('A'), leaf('B')), v([50, 50], leaf('C'), leaf('D')));
  // A | [B | C]: the inner split is the nearest along the axis
  const nested = v([50, 50], leaf('A'), v([50, 50], leaf('B'), leaf('C')));

  const layouts: Record<string, PaneTree> = {
    'A|[B/C]': sideBySide,
    '[A|B]/[C|D]': grid,
    'A|[B|C]': nested,
  };
  const named = (tree: PaneTree) => Object.keys(layouts).find((k) => layouts[k] === tree) ?? 'A';
  const cases: { tree: PaneTree; from: string; side: PaneSide; want: string | undefined }[] = [
    { tree: sideBySide, from: 'A', side: 'right', want: 'B' },
    { tree: sideBySide, from: 'C', side: 'left', want: 'A' },
    { tree: sideBySide, from: 'B', side: 'down', want: 'C' },
    { tree: sideBySide, from: 'C', side: 'up', want: 'B' },
    { tree: sideBySide, from: 'B', side: 'right', want: undefined },
    { tree: sideBySide, from: 'A', side: 'left', want: undefined },
    { tree: sideBySide, from: 'A', side: 'up', want: undefined },
    { tree: sideBySide, from: 'X', side: 'left', want: undefined },
    { tree: grid, from: 'B', side: 'down', want: 'C' },
    { tree: grid, from: 'D', side: 'up', want: 'A' },
    { tree: grid, from: 'D', side: 'left', want: 'C' },
    { tree: nested, from: 'B', side: 'right', want: 'C' },
    { tree: nested, from: 'C', side: 'left', want: 'B' },
    { tree: nested, from: 'B', side: 'left', want: 'A' },
    { tree: nested, from: 'C', side: 'right', want: undefined },
    { tree: leaf('A'), from: 'A', side: 'down', want: undefined },
  ];
  it.each(cases.map((c) => ({ ...c, layout: named(c.tree) })))(
    '$side of $from in $layout → $want',
    ({ tree, from, side, want }) => {
      expect(findNeighbourPane(tree, from, side)).toBe(want);
    },
  );
});

describe('walking and updating', () => {
  const tree = v([30, 70], h([50, 50], leaf('A'), leaf('B')), leaf('C'));

  it('lists panes depth first and finds the first one', () => {
    expect(listPanes(tree).map((p) => p.id)).toEqual(['A', 'B', 'C']);
    expect(firstPaneId(tree)).toBe('A');
    expect(findPane(tree, 'B')?.title).toBe('B');
    expect(findPane(tree, 'X')).toBeUndefined();
  });

  it('updates one pane and reuses every record it did not change', () => {
    const updated = updatePane(tree, 'C', (p) => ({ ...p, title: 'vim' }));
    expect(findPane(updated, 'C')?.title).toBe('vim');
    expect(findPane(tree, 'C')?.title).toBe('C');
    expect(updated.kind === 'split' && updated.children[0]).toBe(tree.children[0]);
    expect(updatePane(tree, 'X', (p) => ({ ...p, title: 'vim' }))).toBe(tree);
  });

  it('replaces the sizes of one split and refuses a list that does not fit it', () => {
    const inner = tree.children[0];
    if (inner?.kind !== 'split') throw new Error('fixture');
    expect(shape(setSplitSizes(tree, inner.id, [20, 80]))).toBe('v[30,70](h[20,80](A,B),C)');
    expect(shape(setSplitSizes(tree, 'unknown', [20, 80]))).toBe(shape(tree));
    expect(() => setSplitSizes(tree, tree.id, [100])).toThrow(RangeError);
    expect(() => setSplitSizes(tree, tree.id, [-10, 110])).toThrow(RangeError);
  });
});

describe('layoutPaneTree', () => {
  it('places panes and dividers of a horizontal split inside the right half of a vertical one', () => {
    const inner = h([40, 60], leaf('B'), leaf('C'));
    const tree = v([50, 50], leaf('A'), inner);
    const rows = layoutPaneTree(tree).map((entry) =>
      entry.kind === 'leaf'
        ? { pane: entry.pane.id, ...entry.rect }
        : { divider: `${entry.splitId}/${entry.index}`, ...entry.rect },
    );
    expect(rows).toEqual([
      { pane: 'A', left: 0, top: 0, width: 50, height: 100 },
      { divider: `${tree.id}/1`, left: 50, top: 0, width: 0, height: 100 },
      { pane: 'B', left: 50, top: 0, width: 50, height: 40 },
      { divider: `${inner.id}/1`, left: 50, top: 40, width: 50, height: 0 },
      { pane: 'C', left: 50, top: 40, width: 50, height: 60 },
    ]);
  });

  it('hands each divider its split sizes and rectangle for dragging', () => {
    const tree = v([50, 50], leaf('A'), h([40, 60], leaf('B'), leaf('C')));
    const divider = layoutPaneTree(tree).find(
      (e) => e.kind === 'divider' && e.direction === 'horizontal',
    );
    expect(divider).toMatchObject({
      sizes: [40, 60],
      parentRect: { left: 50, top: 0, width: 50, height: 100 },
    });
  });
});
