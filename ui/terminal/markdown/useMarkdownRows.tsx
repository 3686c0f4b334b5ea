// Runs the Markdown layout once per animation frame while the setting is on (it returns early
// when no visible row changed) and keeps the overlay rows for drawing.
import { useEffect, useState } from 'react';
import type { TerminalScreen } from '../core/TerminalScreen';
import type { PaneRenderer } from '../pane/PaneRenderer';
import { MarkdownLayout, type OverlayRow } from './MarkdownLayout';

export function useMarkdownRows(
  screen: TerminalScreen,
  view: PaneRenderer,
  enabled: boolean,
  visible: boolean,
) {
  const [layout] = useState(() => new MarkdownLayout(screen));
  const [overlay, setOverlay] = useState<{ rows: OverlayRow[]; offset: number }>({
    rows: [],
    offset: 0,
  });
  useEffect(() => {
    const step = () => {
      const changed = layout.layout(view.view, view.renderer?.cellHeight ?? 0, enabled);
      if (screen.dirty) view.requestDraw();
      if (changed) setOverlay({ rows: layout.rows, offset: layout.offset });
    };
    step();
    if (!enabled || !visible) return;
    let frame = requestAnimationFrame(function tick() {
      step();
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [layout, screen, view, enabled, visible]);
  return overlay;
}
