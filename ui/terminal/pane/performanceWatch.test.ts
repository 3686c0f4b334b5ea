import { describe, expect, it } from 'vitest';
import { watchPerformance, type PerformanceSample } from './performanceWatch';

const quiet: PerformanceSample = {
  framesDrawn: 100,
  slowFrames: 5,
  p95Ms: 12,
  atlas: {
    glyphCount: 300,
    maxGlyphs: 4096,
    atlasWidth: 1024,
    atlasHeight: 1024,
    atlasExhausted: false,
    evictionCount: 0,
    renderScale: 2,
    atlasSizeKB: 4096,
  },
  memory: {
    gridRows: 24,
    gridCols: 80,
    scrollbackLines: 100,
    maxScrollback: 10000,
    promptMarkers: 2,
    estimatedKB: 1200,
    estimatedMB: 1.2,
  },
};

describe('performance watch', () => {
  it.each([
    ['a quiet pane says nothing', quiet, false, [], false],
    [
      'too few frames decide nothing',
      { ...quiet, framesDrawn: 10, slowFrames: 10, p95Ms: 80 },
      false,
      [],
      false,
    ],
    [
      'slow frames with a slow p95 are degraded',
      { ...quiet, slowFrames: 50, p95Ms: 40 },
      false,
      ['warn performance Rendering degraded: 50% slow frames, p95=40ms'],
      true,
    ],
    ['still degraded says it once', { ...quiet, slowFrames: 50, p95Ms: 40 }, true, [], true],
    [
      'many slow frames with a fast p95 are not',
      { ...quiet, slowFrames: 50, p95Ms: 20 },
      true,
      ['info performance Rendering recovered'],
      false,
    ],
    [
      'atlas evictions and a big scrollback',
      {
        ...quiet,
        atlas: { ...quiet.atlas, evictionCount: 3 },
        memory: { ...quiet.memory, estimatedMB: 61.5, scrollbackLines: 90000 },
      },
      false,
      [
        'info renderer Glyph atlas: 300/4096 glyphs, 4096KB, 3 evictions',
        'warn memory Scrollback memory: ~61.5MB (90000 lines)',
      ],
      false,
    ],
  ])('%s', (_name, sample, last, logged, verdict) => {
    const entries: string[] = [];
    const next = watchPerformance(
      sample as PerformanceSample,
      last as boolean,
      (level, scope, message) => entries.push(`${level} ${scope} ${message}`),
    );
    expect(entries).toEqual(logged);
    expect(next).toBe(verdict);
  });
});
