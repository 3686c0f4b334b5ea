// The band over the line between two panes of a split. Dragging it resizes the two panes beside
// it; every move is computed from the sizes copied at the press (see `dividerDragSizes`).
import { useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { dividerDragSizes, type DividerDragStart } from '../model/dividerDrag';
import type { PaneLayoutEntry } from '../model/paneLayout';

type DividerEntry = Extract<PaneLayoutEntry, { kind: 'divider' }>;

/** The band is this many pixels thick, centred on the line. */
const bandPx = 5;

export interface PaneDividerProps {
  entry: DividerEntry;
  layerRef: RefObject<HTMLDivElement | null>;
  accent: string;
  color: string;
  /** The sizes while the divider is dragged (null once it is let go), for the layout only. */
  onDrag(sizes: number[] | null): void;
  /** The sizes where the divider was let go. */
  onResize(sizes: number[]): void;
}

export function PaneDivider({
  entry,
  layerRef,
  accent,
  color,
  onDrag,
  onResize,
}: PaneDividerProps) {
  const [hovered, setHovered] = useState(false);
  const [dragging, setDragging] = useState(false);
  const vertical = entry.direction === 'vertical';
  const { rect } = entry;

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const start: DividerDragStart = {
      direction: entry.direction,
      index: entry.index,
      sizes: [...entry.sizes],
      parentRect: entry.parentRect,
      startPx: vertical ? event.clientX : event.clientY,
    };
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = vertical ? 'col-resize' : 'row-resize';
    body.userSelect = 'none';
    setDragging(true);
    // The layout takes the drag's sizes from the press on: it prepares for the moves (see
    // the pane area) before the first one comes.
    onDrag([...entry.sizes]);

    // Moves are applied once per animation frame, the latest one: each resizes the panes
    // beside the divider (their screens re-wrap their history), and moves that come faster
    // than frames would otherwise queue up work that no frame shows. The new layout is
    // committed within the frame's callback, not in a task after it: the panes' boxes then
    // change in this frame's layout and the panes fit them before it is painted, where
    // otherwise each step waited a frame for the render and another for the fit.
    // Only the pane layout follows the drag; the window's state takes the sizes once, at the
    // end (a change of that state renders the whole window).
    let latestPx: number | null = null;
    let latestSizes: number[] | undefined;
    let frame: number | null = null;
    const apply = () => {
      frame = null;
      const layer = layerRef.current?.getBoundingClientRect();
      if (!layer || latestPx === null) return;
      const sizes = dividerDragSizes(start, latestPx, layer.width, layer.height);
      latestPx = null;
      if (sizes === undefined) return;
      latestSizes = sizes;
      flushSync(() => onDrag(sizes));
    };
    const move = (e: PointerEvent) => {
      latestPx = vertical ? e.clientX : e.clientY;
      frame ??= requestAnimationFrame(apply);
    };
    const end = () => {
      // The last position counts even when its frame has not come yet.
      if (frame !== null) {
        cancelAnimationFrame(frame);
        apply();
      }
      if (latestSizes !== undefined) onResize(latestSizes);
      onDrag(null);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      setDragging(false);
    };
    // The window, not the band, hears the moves: the pointer soon leaves the thin band.
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  };

  const lit = hovered || dragging;
  return (
    <div
      role="separator"
      aria-orientation={vertical ? 'vertical' : 'horizontal'}
      data-testid="pane-divider"
      data-split-id={entry.splitId}
      data-divider-index={entry.index}
      className="absolute z-10"
      style={
        vertical
          ? {
              left: `calc(${rect.left}% - ${bandPx / 2}px)`,
              top: `${rect.top}%`,
              width: bandPx,
              height: `${rect.height}%`,
              cursor: 'col-resize',
            }
          : {
              left: `${rect.left}%`,
              top: `calc(${rect.top}% - ${bandPx / 2}px)`,
              width: `${rect.width}%`,
              height: bandPx,
              cursor: 'row-resize',
            }
      }
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onPointerDown={onPointerDown}
    >
      <div
        className="absolute"
        style={{
          ...(vertical
            ? { left: (bandPx - 2) / 2, top: 0, width: 2, height: '100%' }
            : { top: (bandPx - 2) / 2, left: 0, height: 2, width: '100%' }),
          background: lit ? accent : color,
          opacity: dragging ? 0.8 : hovered ? 0.5 : 1,
          transition: dragging ? 'none' : 'background-color 150ms, opacity 150ms',
        }}
      />
    </div>
  );
}
