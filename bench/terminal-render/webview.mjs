// The cell renderer in the real webview (WebKitGTK, WebGL 2 on Mesa's software renderer under
// Xvfb): CPU time per full frame for 200x60 and 300x80 screens with mixed attributes, and the
// cost of a flood of 5,000 distinct CJK glyphs through the real glyph atlas (rasterised with
// the page's 2D canvas and uploaded to the GPU). Runs the built executable through the
// end-to-end harness.
//
//   node bench/terminal-render/webview.mjs          (from the repository root, after a build)
//
// The page's clock ticks in whole milliseconds, so per-frame figures are also taken over
// batches of 10 frames (the mean frame of each batch); p50 and p95 are over those batches.

import { startPendra } from '../../e2e/harness.mjs';
import { cjkFlood, mixedScreenText } from './mixedScreen.mjs';

const FRAMES = 300;
const BATCH = 10;

const FRAME_SCRIPT = `
const [rows, cols, text, frames, batch, done] = arguments;
const { lib } = window.__renderTest;
const canvas = document.createElement('canvas');
document.body.appendChild(canvas);
const renderer = new lib.WebGlRenderer(canvas, rows, cols, lib.fontFamily, 14, lib.theme);
const screen = new lib.TerminalScreen(rows, cols);
const parser = new lib.VtParser(screen);
parser.process(lib.encodeUtf8(text));
parser.flushPendingPrintable();
screen.selection = { startRow: 2, startCol: 10, endRow: 4, endCol: 30 };
const view = renderer.createView(rows, cols);
const now = () => performance.now();
const first = now();
view.render(screen);
const firstFrame = now() - first;
for (let i = 0; i < 30; i++) view.render(screen);
const gl = renderer.gl;
const pixel = new Uint8Array(4);
const drain = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
// Each timed frame starts with the GPU idle, as it is when frames come one display refresh
// apart; back to back, a frame's buffer upload would wait for the previous frame's drawing.
const single = [];
for (let i = 0; i < frames; i++) { drain(); const a = now(); view.render(screen); single.push(now() - a); }
const batches = [];
for (let b = 0; b < frames / batch; b++) {
  let sum = 0;
  for (let i = 0; i < batch; i++) { drain(); const a = now(); view.render(screen); sum += now() - a; }
  batches.push(sum / batch);
}
const builder = new lib.FrameBuilder();
const palette = lib.createPalette(lib.theme);
const buildOnly = [];
for (let b = 0; b < frames / batch; b++) {
  const a = now();
  for (let i = 0; i < batch; i++) builder.build(screen, view, palette, renderer.atlas, 'block');
  buildOnly.push((now() - a) / batch);
}
const withGpu = [];
for (let b = 0; b < 10; b++) {
  const a = now();
  for (let i = 0; i < batch; i++) { view.render(screen); drain(); }
  withGpu.push((now() - a) / batch);
}
const stats = renderer.getStats();
renderer.dispose();
canvas.remove();
done({ firstFrame, single, batches, buildOnly, withGpu, slowFrames: stats.frameTiming.slowFrames, evictions: stats.atlas.evictionCount });
`;

const FLOOD_SCRIPT = `
const [glyphs, done] = arguments;
const { lib } = window.__renderTest;
const now = () => performance.now();
// Rasterising alone, into a fresh atlas.
const atlas = new lib.GlyphAtlas(lib.fontFamily, 14);
let a = now();
for (const glyph of glyphs) atlas.getWideGlyph(glyph);
const rasterMs = now() - a;
const rasterStats = atlas.getStats();
// One rebuild of that full atlas, its newest 1,500 glyphs looked up first (a screen of them).
for (const glyph of glyphs.slice(-1500)) atlas.getWideGlyphLeft(glyph);
a = now();
atlas.evictAndRebuild();
const rebuildMs = now() - a;
const rebuildStats = atlas.getStats();
// One upload of the whole atlas texture, and the same waited for.
const glCanvas = document.createElement('canvas');
const gl = glCanvas.getContext('webgl2');
a = now();
atlas.uploadToGPU(gl);
const uploadSubmitMs = now() - a;
a = now();
atlas.needsUpload = true;
atlas.uploadToGPU(gl);
gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
const uploadWaitedMs = now() - a;
// Frames of a 100x30 view full of CJK, each showing 1,500 glyphs, moving on by 500 each time.
const rows = 30, cols = 100;
const canvas = document.createElement('canvas');
document.body.appendChild(canvas);
const renderer = new lib.WebGlRenderer(canvas, rows, cols, lib.fontFamily, 14, lib.theme);
const view = renderer.createView(rows, cols);
const frameMs = [];
for (let k = 0; k < 10; k++) {
  const screen = new lib.TerminalScreen(rows, cols);
  const parser = new lib.VtParser(screen);
  const shown = [];
  for (let i = 0; i < rows * cols / 2; i++) shown.push(glyphs[(k * 500 + i) % glyphs.length]);
  parser.process(lib.encodeUtf8(shown.join('')));
  parser.flushPendingPrintable();
  const t = now();
  view.render(screen);
  frameMs.push(now() - t);
}
const frameStats = renderer.getStats().atlas;
// The same screens as a flood draws them: at most 128 new glyphs a frame, the rest blank until
// later frames, while the atlas takes them without a rebuild; then, as when the flood ends, one
// frame without a limit.
const floodMs = [];
for (let k = 10; k < 20; k++) {
  const screen = new lib.TerminalScreen(rows, cols);
  const parser = new lib.VtParser(screen);
  const shown = [];
  for (let i = 0; i < (rows * cols) / 2; i++) shown.push(glyphs[(k * 500 + i) % glyphs.length]);
  parser.process(lib.encodeUtf8(shown.join('')));
  parser.flushPendingPrintable();
  renderer.newGlyphsPerFrame = 128;
  let count = -1;
  while (renderer.atlas.glyphCount !== count) {
    count = renderer.atlas.glyphCount;
    const t = now();
    view.render(screen);
    floodMs.push(now() - t);
    if (renderer.glyphsDeferred === 0) break;
  }
  if (renderer.glyphsDeferred > 0) {
    renderer.newGlyphsPerFrame = Infinity;
    const t = now();
    view.render(screen);
    floodMs.push(now() - t);
  }
}
const floodStats = renderer.getStats().atlas;
renderer.dispose();
canvas.remove();
done({ rasterMs, rasterStats, rebuildMs, rebuildStats, uploadSubmitMs, uploadWaitedMs, frameMs, frameStats, floodMs, floodStats });
`;

const percentile = (values, p) => {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
};
const ms = (value) => `${value.toFixed(2)} ms`;

const app = await startPendra({ page: 'pendra://app/index.html#render-test' });
try {
  await app.waitFor(
    async () => (await app.text('[data-testid="render-test-status"]').catch(() => '')) === 'ready',
    'the render test page',
  );
  console.log(
    'Cell renderer in the webview (WebKitGTK, WebGL 2 on Mesa llvmpipe under Xvfb), mixed attributes:',
  );
  for (const [rows, cols] of [
    [60, 200],
    [80, 300],
  ]) {
    const r = await app.executeAsync(
      FRAME_SCRIPT,
      [rows, cols, mixedScreenText(rows, cols), FRAMES, BATCH],
      600000,
    );
    console.log(`  ${cols}x${rows} (${rows * cols} cells):`);
    console.log(
      `    build + submit, mean of ${BATCH}-frame batches:  p50 ${ms(percentile(r.batches, 0.5))}  p95 ${ms(percentile(r.batches, 0.95))}`,
    );
    console.log(
      `    build + submit, single frames (1 ms clock):   p50 ${ms(percentile(r.single, 0.5))}  p95 ${ms(percentile(r.single, 0.95))}  max ${ms(Math.max(...r.single))}`,
    );
    console.log(
      `    building the instance data only:             p50 ${ms(percentile(r.buildOnly, 0.5))}  p95 ${ms(percentile(r.buildOnly, 0.95))}`,
    );
    console.log(
      `    frame waited for on the GPU (readPixels):    p50 ${ms(percentile(r.withGpu, 0.5))}  p95 ${ms(percentile(r.withGpu, 0.95))}`,
    );
    console.log(
      `    first frame (rasterising the screen's glyphs and uploading the atlas): ${ms(r.firstFrame)}`,
    );
  }
  const glyphs = cjkFlood(5000);
  const f = await app.executeAsync(FLOOD_SCRIPT, [glyphs], 600000);
  console.log('  Atlas flood of 5,000 distinct CJK glyphs:');
  console.log(
    `    rasterising: ${ms(f.rasterMs)} in all, ${((f.rasterMs / glyphs.length) * 1000).toFixed(0)} µs a glyph;` +
      ` ${f.rasterStats.evictionCount} evictions, ${f.rasterStats.glyphCount} glyphs resident in a ${f.rasterStats.atlasWidth}x${f.rasterStats.atlasHeight} atlas`,
  );
  console.log(
    `    one rebuild of the full atlas, 1,500 glyphs looked up just before: ${ms(f.rebuildMs)},` +
      ` ${f.rebuildStats.glyphCount} glyphs kept`,
  );
  console.log(
    `    one upload of the whole atlas: ${ms(f.uploadSubmitMs)} to submit, ${ms(f.uploadWaitedMs)} waited for`,
  );
  console.log(
    `    100x30 frames of 1,500 CJK glyphs moving on by 500 new ones a frame: ${f.frameMs.map((t) => t.toFixed(0)).join(', ')} ms` +
      ` (${f.frameStats.evictionCount} evictions${f.frameStats.atlasExhausted ? ', atlas exhausted' : ''})`,
  );
  const sum = f.floodMs.reduce((x, y) => x + y, 0);
  console.log(
    `    the next 10 such screens at most 128 new glyphs a frame, then one unlimited: ${f.floodMs.length} frames, ${ms(sum)} in all,` +
      ` p50 ${ms(percentile(f.floodMs, 0.5))}, max ${ms(Math.max(...f.floodMs))}` +
      ` (${f.floodStats.evictionCount} evictions in all${f.floodStats.atlasExhausted ? ', atlas exhausted' : ''})`,
  );
} finally {
  await app.close();
}
