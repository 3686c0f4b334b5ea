// Every few minutes, the pane looks at its rendering and scrollback (see performanceWatch).
import { useEffect } from 'react';
import { logDiagnostic } from '../../common/diagnostics/logDiagnostic';
import type { TerminalScreen } from '../core/TerminalScreen';
import type { PaneRenderer } from './PaneRenderer';
import { PERFORMANCE_WATCH_MS, watchPerformance } from './performanceWatch';

export function usePerformanceWatch(view: PaneRenderer, screen: TerminalScreen): void {
  useEffect(() => {
    let degraded = false;
    const timer = window.setInterval(() => {
      const renderer = view.renderer;
      if (!renderer) return;
      const stats = renderer.getStats();
      degraded = watchPerformance(
        {
          framesDrawn: view.framesDrawn,
          slowFrames: stats.frameTiming.slowFrames,
          p95Ms: stats.frameTiming.p95Ms,
          atlas: stats.atlas,
          memory: screen.getMemoryStats(),
        },
        degraded,
        logDiagnostic,
      );
    }, PERFORMANCE_WATCH_MS);
    return () => window.clearInterval(timer);
  }, [view, screen]);
}
