// Turns a pane tree into rectangles for the panes and lines for the dividers, all in percent of
// the tab's pane area, so the view can place them without measuring anything.
import type { Pane } from './pane';
import type { PaneTree, SplitDirection } from './paneTree';

export interface PaneRect {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

export type PaneLayoutEntry =
  | { readonly kind: 'leaf'; readonly pane: Pane; readonly rect: PaneRect }
  | {
      readonly kind: 'divider';
      readonly splitId: string;
      readonly direction: SplitDirection;
      /** The divider stands in front of child number `index` (1 or more). */
      readonly index: number;
      /** Zero width for a vertical split, zero height for a horizontal one. */
      readonly rect: PaneRect;
      /** The split's own sizes and rectangle, to turn a drag in pixels into new sizes. */
      readonly sizes: readonly number[];
      readonly parentRect: PaneRect;
    };

export const wholePaneArea: PaneRect = { left: 0, top: 0, width: 100, height: 100 };

/**
 * Appends the tree's entries to `out` depth first: divider i of a split stands after every entry
 * of child i − 1 and before those of child i. Returns `out`.
 */
export function layoutPaneTree(
  tree: PaneTree,
  rect: PaneRect = wholePaneArea,
  out: PaneLayoutEntry[] = [],
): PaneLayoutEntry[] {
  if (tree.kind === 'leaf') {
    out.push({ kind: 'leaf', pane: tree.pane, rect });
    return out;
  }
  let offset = 0;
  tree.children.forEach((child, index) => {
    const size = tree.sizes[index] ?? 0;
    const childRect: PaneRect =
      tree.direction === 'vertical'
        ? {
            left: rect.left + (rect.width * offset) / 100,
            top: rect.top,
            width: (rect.width * size) / 100,
            height: rect.height,
          }
        : {
            left: rect.left,
            top: rect.top + (rect.height * offset) / 100,
            width: rect.width,
            height: (rect.height * size) / 100,
          };
    if (index > 0) {
      out.push({
        kind: 'divider',
        splitId: tree.id,
        direction: tree.direction,
        index,
        rect:
          tree.direction === 'vertical'
            ? { left: childRect.left, top: rect.top, width: 0, height: rect.height }
            : { left: rect.left, top: childRect.top, width: rect.width, height: 0 },
        sizes: tree.sizes,
        parentRect: rect,
      });
    }
    layoutPaneTree(child, childRect, out);
    offset += size;
  });
  return out;
}
