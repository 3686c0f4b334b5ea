// Which corners of a pane's box are rounded: those that lie on a corner of the pane area.
import type { PaneRect } from './paneLayout';

export interface CornerRadii {
  readonly topLeft: number;
  readonly topRight: number;
  readonly bottomRight: number;
  readonly bottomLeft: number;
}

/** Layout percentages are sums of fractions; a box this close to an edge touches it. */
const edgeTolerance = 0.01;

/** The pane area's radius for the corners it takes: 8 pixels, 0 at the top under a top strip. */
export function paneAreaCorners(tabBarOnTop: boolean): CornerRadii {
  const top = tabBarOnTop ? 0 : 8;
  return { topLeft: top, topRight: top, bottomRight: 8, bottomLeft: 8 };
}

export function paneCorners(rect: PaneRect, area: CornerRadii): CornerRadii {
  const left = rect.left <= edgeTolerance;
  const right = rect.left + rect.width >= 100 - edgeTolerance;
  const top = rect.top <= edgeTolerance;
  const bottom = rect.top + rect.height >= 100 - edgeTolerance;
  return {
    topLeft: top && left ? area.topLeft : 0,
    topRight: top && right ? area.topRight : 0,
    bottomRight: bottom && right ? area.bottomRight : 0,
    bottomLeft: bottom && left ? area.bottomLeft : 0,
  };
}
