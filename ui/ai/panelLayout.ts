// The AI panel's size limits and its scrolling rules, apart from the view so they can be tested.
import type { AiPanelPosition } from '../settings/SettingsDocument';

export const SIDE_SIZE = { min: 240, max: 700, reset: 380 } as const;
export const BOTTOM_SIZE = { min: 150, max: 500, reset: 260 } as const;

export function clampPanelSize(position: AiPanelPosition, size: number): number {
  const limits = position === 'bottom' ? BOTTOM_SIZE : SIDE_SIZE;
  return Math.round(Math.min(limits.max, Math.max(limits.min, size)));
}

/**
 * The panel's size after the pointer moved by (dx, dy) from where the drag began. The handle is
 * on the inner edge: left of a panel at the right, right of one at the left, above one at the
 * bottom.
 */
export function draggedPanelSize(
  position: AiPanelPosition,
  startSize: number,
  dx: number,
  dy: number,
): number {
  const grow = position === 'right' ? -dx : position === 'left' ? dx : -dy;
  return clampPanelSize(position, startSize + grow);
}

/** Whether the view keeps following new content, given where the user has scrolled to. */
export function followsContent(view: {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}): boolean {
  const range = Math.max(0, view.scrollHeight - view.clientHeight);
  const distance = range - view.scrollTop;
  return !(distance > 80 && distance > 0.15 * range);
}

/** One frame of easing towards the bottom: a fifth of the way, and the rest once it is close. */
export function easedScrollTop(current: number, bottom: number): number {
  const remaining = bottom - current;
  if (remaining <= 1) return bottom;
  return current + Math.max(1, remaining / 5);
}
