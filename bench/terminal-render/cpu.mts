// CPU time of building and submitting one full frame of the cell renderer, in node: the real
// terminal screen, frame builder and glyph atlas, with WebGL and the 2D canvas replaced by
// stand-ins that do nothing (so glyph rasterisation and GPU work are not measured here; the
// webview run measures those). Also the bookkeeping cost of a flood of distinct CJK glyphs.
//
//   npx tsx ../bench/terminal-render/cpu.mts        (from ui/)

import { TerminalScreen } from '../../ui/terminal/core/TerminalScreen';
import { VtParser } from '../../ui/terminal/core/VtParser';
import { encodeUtf8 } from '../../ui/terminal/core/utf8';
import { BUILT_IN_THEMES } from '../../ui/settings/themes';
import { fakeAtlasContexts } from '../../ui/terminal/render/FakeAtlasContext';
import { createFakeCanvas, createFakeGl } from '../../ui/terminal/render/FakeGl';
import { GlyphAtlas } from '../../ui/terminal/render/GlyphAtlas';
import { WebGlRenderer } from '../../ui/terminal/render/WebGlRenderer';
// Plain JavaScript shared with the webview benchmark (types in mixedScreen.d.mts).
import { cjkFlood, mixedScreenText } from './mixedScreen.mjs';

const WARMUP_FRAMES = 100;
const FRAMES = 1000;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] as number;
}

function frames(rows: number, cols: number): void {
  const screen = new TerminalScreen(rows, cols);
  const parser = new VtParser(screen);
  parser.process(encodeUtf8(mixedScreenText(rows, cols)));
  parser.flushPendingPrintable();
  screen.selection = { startRow: 2, startCol: 10, endRow: 4, endCol: 30 };
  screen.searchMatches = [{ startRow: 6, startCol: 0, endRow: 6, endCol: 5 }];
  const fake = createFakeGl({ record: false });
  const renderer = new WebGlRenderer(
    createFakeCanvas(fake.gl).canvas,
    rows,
    cols,
    'mono',
    14,
    BUILT_IN_THEMES.pendra,
    {
      devicePixelRatio: 1,
      createContext: fakeAtlasContexts().create,
    },
  );
  const view = renderer.createView(rows, cols);
  const frameTimes: number[] = [];
  const gridTimes: number[] = [];
  for (let i = 0; i < WARMUP_FRAMES + FRAMES; i++) {
    const start = performance.now();
    view.render(screen);
    const end = performance.now();
    screen.getVisibleGrid(0, 0);
    const gridEnd = performance.now();
    if (i >= WARMUP_FRAMES) {
      frameTimes.push(end - start);
      gridTimes.push(gridEnd - end);
    }
  }
  frameTimes.sort((a, b) => a - b);
  gridTimes.sort((a, b) => a - b);
  const f = (ms: number) => ms.toFixed(3).padStart(7);
  console.log(
    `${cols}x${rows} (${rows * cols} cells)  frame p50 ${f(percentile(frameTimes, 0.5))} ms  p95 ${f(percentile(frameTimes, 0.95))} ms` +
      `   reading the screen's rows alone p50 ${f(percentile(gridTimes, 0.5))} ms  p95 ${f(percentile(gridTimes, 0.95))} ms`,
  );
  renderer.dispose();
}

function flood(count: number): void {
  const atlas = new GlyphAtlas('mono', 14, {
    devicePixelRatio: 1,
    createContext: fakeAtlasContexts().create,
    warn: () => {},
  });
  const glyphs = cjkFlood(count);
  const start = performance.now();
  for (const glyph of glyphs) atlas.getWideGlyph(glyph);
  const total = performance.now() - start;
  const stats = atlas.getStats();
  console.log(
    `atlas flood: ${count} distinct CJK glyphs in ${total.toFixed(1)} ms (${((total / count) * 1000).toFixed(1)} µs each) of bookkeeping;` +
      ` ${stats.evictionCount} evictions, ${stats.glyphCount} glyphs resident, atlas ${stats.atlasWidth}x${stats.atlasHeight}`,
  );
}

console.log(
  `CPU per full frame in node (build instance data + submit to a no-op WebGL), ${FRAMES} frames after ${WARMUP_FRAMES} warm-up, mixed attributes:`,
);
frames(60, 200);
frames(80, 300);
flood(5000);
