// Reordering tabs by dragging, as plain arithmetic over the tab extents recorded at the press,
// and the clamp of the sidebar's width.

/** The pointer must travel this far along the axis before a press becomes a drag. */
export const dragStartPx = 4;
/** The drop slot moves only once the pointer is this far past a tab's midpoint. */
export const dropHysteresisPx = 6;

export const sidebarMinWidth = 140;
export const sidebarMaxWidth = 420;
export const sidebarDefaultWidth = 180;

/** The sidebar width to show for a stored or dragged width. */
export function clampSidebarWidth(width: number): number {
  if (!Number.isFinite(width)) return sidebarDefaultWidth;
  return Math.min(sidebarMaxWidth, Math.max(sidebarMinWidth, width));
}

export function dragHasStarted(startPx: number, pointerPx: number): boolean {
  return Math.abs(pointerPx - startPx) >= dragStartPx;
}

/** A tab's place along the axis when the drag began. */
export interface TabExtent {
  readonly start: number;
  readonly size: number;
}

/**
 * The slot (0 .. count) the dragged tab would be dropped into: the first tab whose midpoint lies
 * beyond the pointer. It moves from `previous` one tab at a time, and only once the pointer has
 * passed that tab's midpoint by the hysteresis, so the target does not flicker at a midpoint.
 */
export function dropSlot(
  extents: readonly TabExtent[],
  pointerPx: number,
  previous: number,
): number {
  const mid = (i: number) => {
    const extent = extents[i] as TabExtent;
    return extent.start + extent.size / 2;
  };
  let slot = Math.min(Math.max(previous, 0), extents.length);
  while (slot < extents.length && pointerPx > mid(slot) + dropHysteresisPx) slot++;
  while (slot > 0 && pointerPx < mid(slot - 1) - dropHysteresisPx) slot--;
  return slot;
}

/**
 * Where the dragged tab at `from` ends up for a drop into `slot`, counted in the list without it;
 * undefined when the slot is the tab's own place (just before or just after itself).
 */
export function dropPosition(from: number, slot: number): number | undefined {
  if (slot === from || slot === from + 1) return undefined;
  return slot > from ? slot - 1 : slot;
}

/**
 * How far the tab at `index` slides while the tab at `from` is dragged towards `slot`: one tab
 * size to open the gap, or nothing.
 */
export function slideOffset(index: number, from: number, slot: number, tabSize: number): number {
  if (index === from || dropPosition(from, slot) === undefined) return 0;
  if (slot > from && index > from && index < slot) return -tabSize;
  if (slot < from && index >= slot && index < from) return tabSize;
  return 0;
}
