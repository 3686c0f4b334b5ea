// The arrangement of a tab's panes. Every function here is pure: it returns new records and
// reuses the subtrees it does not change, so a view can compare nodes by identity.
import { randomId, type IdMaker } from './ids';
import type { Pane } from './pane';

/** "vertical": children side by side, left to right; "horizontal": stacked, top to bottom. */
export type SplitDirection = 'vertical' | 'horizontal';

export type PaneSide = 'left' | 'right' | 'up' | 'down';

export interface PaneLeaf {
  readonly kind: 'leaf';
  readonly pane: Pane;
}

export interface PaneSplit {
  readonly kind: 'split';
  readonly id: string;
  readonly direction: SplitDirection;
  /** Two or more children in display order. */
  readonly children: readonly PaneTree[];
  /** One size per child, in percent of the split's extent along its axis. */
  readonly sizes: readonly number[];
}

export type PaneTree = PaneLeaf | PaneSplit;

export interface RemovePaneResult {
  /** The tree without the pane; undefined when the tree was only that pane. */
  readonly tree: PaneTree | undefined;
  /** The pane that should become active, when the removal chose one. */
  readonly nextActiveId: string | undefined;
}

export function makeLeaf(pane: Pane): PaneLeaf {
  return { kind: 'leaf', pane };
}

/** Panes in pane order: depth first, children in display order. */
export function listPanes(tree: PaneTree): Pane[] {
  const panes: Pane[] = [];
  const visit = (node: PaneTree): void => {
    if (node.kind === 'leaf') panes.push(node.pane);
    else node.children.forEach(visit);
  };
  visit(tree);
  return panes;
}

export function firstPaneId(tree: PaneTree): string {
  let node = tree;
  while (node.kind === 'split') {
    const first = node.children[0];
    if (first === undefined) throw new Error(`pane split ${node.id} has no children`);
    node = first;
  }
  return node.pane.id;
}

export function findPane(tree: PaneTree, paneId: string): Pane | undefined {
  if (tree.kind === 'leaf') return tree.pane.id === paneId ? tree.pane : undefined;
  for (const child of tree.children) {
    const found = findPane(child, paneId);
    if (found !== undefined) return found;
  }
  return undefined;
}

export function containsPane(tree: PaneTree, paneId: string): boolean {
  return findPane(tree, paneId) !== undefined;
}

/** Maps the children of a split, keeping the split itself when no child changed. */
function mapChildren(split: PaneSplit, map: (child: PaneTree) => PaneTree): PaneSplit {
  const children = split.children.map(map);
  return children.every((child, i) => child === split.children[i]) ? split : { ...split, children };
}

export function updatePane(tree: PaneTree, paneId: string, update: (pane: Pane) => Pane): PaneTree {
  if (tree.kind === 'leaf') {
    if (tree.pane.id !== paneId) return tree;
    const pane = update(tree.pane);
    return pane === tree.pane ? tree : makeLeaf(pane);
  }
  return mapChildren(tree, (child) => updatePane(child, paneId, update));
}

/**
 * Places `newPane` right of ("vertical") or below ("horizontal") the target: as a sibling that
 * takes half the target's size when the target already sits in a split of that direction,
 * otherwise in a new split [target, new] of [50, 50]. An unknown target leaves the tree as it is.
 */
export function splitPane(
  tree: PaneTree,
  targetId: string,
  direction: SplitDirection,
  newPane: Pane,
  makeId: IdMaker = randomId,
): PaneTree {
  if (tree.kind === 'leaf') {
    if (tree.pane.id !== targetId) return tree;
    return {
      kind: 'split',
      id: makeId(),
      direction,
      children: [tree, makeLeaf(newPane)],
      sizes: [50, 50],
    };
  }
  if (tree.direction === direction) {
    const at = tree.children.findIndex((c) => c.kind === 'leaf' && c.pane.id === targetId);
    if (at >= 0) {
      const half = (tree.sizes[at] ?? 0) / 2;
      return {
        ...tree,
        children: [
          ...tree.children.slice(0, at + 1),
          makeLeaf(newPane),
          ...tree.children.slice(at + 1),
        ],
        sizes: [...tree.sizes.slice(0, at), half, half, ...tree.sizes.slice(at + 1)],
      };
    }
  }
  return mapChildren(tree, (child) => splitPane(child, targetId, direction, newPane, makeId));
}

/**
 * Removes a pane. The split that held it directly shares the removed size out over the remaining
 * children in proportion to their sizes, or collapses into its one remaining child. Splits above
 * keep their sizes, and nothing is merged with a parent of the same direction.
 */
export function removePane(tree: PaneTree, paneId: string): RemovePaneResult {
  if (tree.kind === 'leaf') {
    return tree.pane.id === paneId
      ? { tree: undefined, nextActiveId: undefined }
      : { tree, nextActiveId: undefined };
  }
  const at = tree.children.findIndex((child) => containsPane(child, paneId));
  const holder = tree.children[at];
  if (holder === undefined) return { tree, nextActiveId: undefined };

  const inner = removePane(holder, paneId);
  const replaced = inner.tree;
  if (replaced !== undefined) {
    const children = tree.children.map((child, i) => (i === at ? replaced : child));
    return { tree: { ...tree, children }, nextActiveId: inner.nextActiveId };
  }

  const children = tree.children.filter((_, i) => i !== at);
  const sizes = tree.sizes.filter((_, i) => i !== at);
  const only = children.length === 1 ? children[0] : undefined;
  if (only !== undefined) return { tree: only, nextActiveId: firstPaneId(only) };

  const removed = tree.sizes[at] ?? 0;
  // A sum of 0 is taken as 1 so that all-zero sizes stay zero instead of becoming NaN.
  const remainingSum = sizes.reduce((sum, size) => sum + size, 0) || 1;
  const next = children[Math.min(at, children.length - 1)];
  return {
    tree: { ...tree, children, sizes: sizes.map((size) => size + (removed * size) / remainingSum) },
    nextActiveId: next === undefined ? undefined : firstPaneId(next),
  };
}

/**
 * Replaces one split's sizes wholesale; the caller computes them. A list that does not hold one
 * finite, non-negative size per child is a caller's bug and is refused rather than stored.
 */
export function setSplitSizes(tree: PaneTree, splitId: string, sizes: readonly number[]): PaneTree {
  if (tree.kind === 'leaf') return tree;
  if (tree.id === splitId) {
    if (
      sizes.length !== tree.children.length ||
      !sizes.every((s) => Number.isFinite(s) && s >= 0)
    ) {
      throw new RangeError(
        `setSplitSizes: split ${splitId} has ${tree.children.length} children, got sizes [${sizes.join(', ')}]`,
      );
    }
    return { ...tree, sizes: [...sizes] };
  }
  return mapChildren(tree, (child) => setSplitSizes(child, splitId, sizes));
}

/**
 * The pane to focus from `paneId` towards `side`. The search follows the tree, not the geometry:
 * the nearest enclosing split along the side's axis that has a child in that direction wins, and
 * within that child its first pane (the top-left one) is chosen. Undefined at the edge or when the
 * pane is not in the tree.
 */
export function findNeighbourPane(
  tree: PaneTree,
  paneId: string,
  side: PaneSide,
): string | undefined {
  const axis: SplitDirection = side === 'left' || side === 'right' ? 'vertical' : 'horizontal';
  const step = side === 'right' || side === 'down' ? 1 : -1;

  const path: { split: PaneSplit; position: number }[] = [];
  const record = (node: PaneTree): boolean => {
    if (node.kind === 'leaf') return node.pane.id === paneId;
    for (const [position, child] of node.children.entries()) {
      path.push({ split: node, position });
      if (record(child)) return true;
      path.pop();
    }
    return false;
  };
  if (!record(tree)) return undefined;

  for (let i = path.length - 1; i >= 0; i--) {
    const { split, position } = path[i]!;
    if (split.direction !== axis) continue;
    const neighbour = split.children[position + step];
    if (neighbour !== undefined) return firstPaneId(neighbour);
  }
  return undefined;
}
