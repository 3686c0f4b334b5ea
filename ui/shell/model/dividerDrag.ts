// Turns the drag of a divider between two panes into new split sizes. Every move starts from the
// sizes copied when the button went down, so repeated moves never drift by rounding, and only
// the two children beside the divider change.
import type { PaneRect } from './paneLayout';
import type { SplitDirection } from './paneTree';

/** No pane is squeezed below this share of its split, in percent. */
export const minPaneSizePercent = 10;

export interface DividerDragStart {
  readonly direction: SplitDirection;
  /** The divider stands in front of child `index` (1 or more). */
  readonly index: number;
  /** The split's sizes when the button went down. */
  readonly sizes: readonly number[];
  /** The split's rectangle in percent of the layer. */
  readonly parentRect: PaneRect;
  /** The pointer's position along the split's axis when the button went down, in pixels. */
  readonly startPx: number;
}

/**
 * The sizes for the pointer at `pointerPx` (along the split's axis) over a layer of
 * `layerWidthPx` × `layerHeightPx`; undefined when the move is to be ignored (a child would fall
 * below the minimum, or the split has no extent), so the last accepted sizes stay.
 */
export function dividerDragSizes(
  start: DividerDragStart,
  pointerPx: number,
  layerWidthPx: number,
  layerHeightPx: number,
): number[] | undefined {
  const extent =
    start.direction === 'vertical'
      ? (layerWidthPx * start.parentRect.width) / 100
      : (layerHeightPx * start.parentRect.height) / 100;
  if (!(extent > 0)) return undefined;
  const change = ((pointerPx - start.startPx) / extent) * 100;
  const before = start.sizes[start.index - 1];
  const after = start.sizes[start.index];
  if (before === undefined || after === undefined) return undefined;
  const grown = before + change;
  const shrunk = after - change;
  if (grown < minPaneSizePercent || shrunk < minPaneSizePercent) return undefined;
  return start.sizes.map((size, i) =>
    i === start.index - 1 ? grown : i === start.index ? shrunk : size,
  );
}
