// The pane's periodic look at its own rendering and memory: degraded drawing, glyph atlas
// evictions and a large scrollback go to the diagnostics log.

import type { LogDiagnostic } from '../../common/diagnostics/logDiagnostic';
import type { MemoryStats } from '../core/TerminalScreen';
import type { GlyphAtlasStats } from '../render/GlyphAtlas';

/** How often a pane looks: every five minutes. */
export const PERFORMANCE_WATCH_MS = 300_000;
/** Drawing counts as degraded above this share of slow frames ... */
const DEGRADED_SLOW_PERCENT = 40;
/** ... together with a 95th-percentile frame time above this. */
const DEGRADED_P95_MS = 32;
/** Fewer frames than this say nothing yet. */
const MIN_FRAMES = 10;
/** A scrollback estimate above this is worth a warning. */
const SCROLLBACK_WARN_MB = 50;

export interface PerformanceSample {
  /** Frames drawn by the current renderer, and how many of them were slow. */
  framesDrawn: number;
  slowFrames: number;
  p95Ms: number;
  atlas: GlyphAtlasStats;
  memory: MemoryStats;
}

/** Logs what the sample shows; answers the new degraded verdict (a pane starts with false). */
export function watchPerformance(
  sample: PerformanceSample,
  lastDegraded: boolean,
  log: LogDiagnostic,
): boolean {
  let verdict = lastDegraded;
  if (sample.framesDrawn > MIN_FRAMES) {
    const share = (sample.slowFrames / sample.framesDrawn) * 100;
    const degraded = share > DEGRADED_SLOW_PERCENT && sample.p95Ms > DEGRADED_P95_MS;
    if (degraded !== lastDegraded) {
      if (degraded)
        log(
          'warn',
          'performance',
          `Rendering degraded: ${Math.round(share)}% slow frames, p95=${sample.p95Ms}ms`,
        );
      else log('info', 'performance', 'Rendering recovered');
    }
    verdict = degraded;
  }
  const atlas = sample.atlas;
  if (atlas.evictionCount > 0)
    log(
      'info',
      'renderer',
      `Glyph atlas: ${atlas.glyphCount}/${atlas.maxGlyphs} glyphs, ${atlas.atlasSizeKB}KB, ${atlas.evictionCount} evictions`,
    );
  if (sample.memory.estimatedMB > SCROLLBACK_WARN_MB)
    log(
      'warn',
      'memory',
      `Scrollback memory: ~${sample.memory.estimatedMB}MB (${sample.memory.scrollbackLines} lines)`,
    );
  return verdict;
}
