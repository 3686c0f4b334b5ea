// How wide a pane is as a share of its tab, and widening one pane at its neighbours' expense.
// Used when a file opened from the tree would land in a column too narrow to read.
import type { PaneTree } from './paneTree';

/** The pane's width as a fraction (0..1) of the tree's width; 0 when the pane is not there. */
export function paneWidthShare(tree: PaneTree, paneId: string): number {
  if (tree.kind === 'leaf') return tree.pane.id === paneId ? 1 : 0;
  for (const [i, child] of tree.children.entries()) {
    const inner = paneWidthShare(child, paneId);
    if (inner === 0) continue;
    return tree.direction === 'vertical' ? ((tree.sizes[i] ?? 0) / 100) * inner : inner;
  }
  return 0;
}

// A neighbour never goes below this share of its split, so no pane vanishes to make room.
const NEIGHBOUR_MIN_PERCENT = 8;

/**
 * Sizes of a split whose child `at` grows to `wanted` percent. The room comes from the widest
 * neighbours first: they are cut down to a common level, so narrow neighbours such as a file
 * tree keep their width as long as a wider one can give. No neighbour goes below
 * NEIGHBOUR_MIN_PERCENT, which may leave the child short of `wanted`.
 */
function growChild(sizes: readonly number[], at: number, wanted: number): number[] {
  const current = sizes[at] ?? 0;
  const others = sizes.filter((_, i) => i !== at);
  const room = others.reduce((sum, s) => sum + Math.max(0, s - NEIGHBOUR_MIN_PERCENT), 0);
  const deficit = Math.min(wanted - current, room);
  if (deficit <= 0) return [...sizes];
  // The level L with sum(max(0, s - max(L, min))) = deficit, found by bisection.
  let low = NEIGHBOUR_MIN_PERCENT;
  let high = Math.max(...others);
  const given = (level: number) => others.reduce((sum, s) => sum + Math.max(0, s - level), 0);
  for (let step = 0; step < 50; step += 1) {
    const mid = (low + high) / 2;
    if (given(mid) > deficit) low = mid;
    else high = mid;
  }
  const next = sizes.map((s, i) => (i === at ? s : Math.min(s, high)));
  const taken = sizes.reduce((sum, s, i) => sum + s - (next[i] ?? s), 0);
  next[at] = current + taken;
  return next;
}

/**
 * The tree with the pane at least `share` (0..1) of the tree's width where its neighbours can
 * give it: first inside the innermost side-by-side split that holds it, then in the splits
 * above. A pane already that wide, or not in the tree, leaves the tree as it is.
 */
export function widenPane(tree: PaneTree, paneId: string, share: number): PaneTree {
  if (tree.kind === 'leaf' || paneWidthShare(tree, paneId) >= share) return tree;
  const at = tree.children.findIndex((child) => paneWidthShare(child, paneId) > 0);
  if (at < 0) return tree;
  const child = tree.children[at] as PaneTree;
  if (tree.direction === 'horizontal') {
    const children = tree.children.map((c, i) => (i === at ? widenPane(c, paneId, share) : c));
    return { ...tree, children };
  }
  const childPercent = tree.sizes[at] ?? 0;
  // Inside its column first, as far as that column allows; then the column itself grows.
  const inner = widenPane(child, paneId, Math.min(1, share / Math.max(childPercent / 100, 1e-6)));
  const innerShare = paneWidthShare(inner, paneId);
  const sizes = growChild(tree.sizes, at, Math.min(100, (share / innerShare) * 100));
  const children = tree.children.map((c, i) => (i === at ? inner : c));
  return { ...tree, children, sizes };
}
