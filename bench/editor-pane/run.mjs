// The editor pane on a 64 MiB file in the real application under Xvfb (the page's editor test
// route, through the end-to-end harness):
// - key press to glyph drawn: 50 keys typed at the end of the file, from the key event to the
//   first frame handed to the GPU after it (that frame holds the optimistic patch), and to that
//   frame finished on the GPU (a one-pixel read back waits for it);
// - scrolling by pages: 100 PageDown presses from the top, from the key event to the first
//   frame whose rows all show text (a page beyond the fetched window waits for its lines), and
//   the renderer's own CPU time per frame over those frames.
//
//   node bench/editor-pane/run.mjs        (from the repository root, after a build)
//
// The file is written into the session's temporary home folder, which the harness removes.
import { closeSync, mkdirSync, openSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { startPendra } from '../../e2e/harness.mjs';

const FILE_BYTES = 64 * 1024 * 1024;
const KEYS = 50;
const PAGES = 100;
const CONTROL = '\uE009';
const END = '\uE010';
const PAGE_DOWN = '\uE00F';

/** A TypeScript-like file of exactly 64 MiB, so the lexer has work on every line. */
function writeBigFile(path) {
  const fd = openSync(path, 'w');
  let written = 0;
  let line = 0;
  const chunk = [];
  let chunkBytes = 0;
  while (written + chunkBytes < FILE_BYTES) {
    const text = `export const value_${line} = compute(${line}, "text ${line % 97}"); // note ${line}\n`;
    chunk.push(text);
    chunkBytes += text.length;
    line++;
    if (chunkBytes > 1 << 20) {
      writeSync(fd, chunk.join(''));
      written += chunkBytes;
      chunk.length = 0;
      chunkBytes = 0;
    }
  }
  let rest = chunk.join('');
  rest = rest.slice(0, FILE_BYTES - written - 1) + '\n';
  writeSync(fd, rest);
  closeSync(fd);
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
};
const summary = (values) =>
  `p50 ${percentile(values, 0.5).toFixed(1)} ms, p95 ${percentile(values, 0.95).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms`;

// Installed in the page: times each key from its event to the first frame drawn after it.
const WATCH = `
  const hook = window.__pendraEditorTest;
  const canvas = document.querySelector('[data-testid=editor-pane] canvas');
  const gl = canvas.getContext('webgl2');
  const pixel = new Uint8Array(4);
  const watch = (window.__keyWatch = { samples: [], pending: false, until: arguments[0] });
  window.addEventListener('keydown', (event) => {
    const start = event.timeStamp;
    const frames = hook.framesDrawn();
    watch.pending = true;
    // After the pane's own handler has asked for its frame, so this callback runs after it.
    setTimeout(() => {
      const look = () => {
        const shown = hook.framesDrawn() > frames && (watch.until === 'key' || hook.rows()[hook.geometry().textRows - 1].trim().split(' ').length > 1);
        if (!shown) { requestAnimationFrame(look); return; }
        const submitted = hook.lastDrawnAt() - start;
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
        watch.samples.push({ submitted, finished: performance.now() - start });
        watch.pending = false;
      };
      requestAnimationFrame(look);
    }, 0);
  }, { capture: true });
  return true;`;

async function pressAndWait(app, key) {
  await app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
  await app.waitFor(() => app.execute('return !window.__keyWatch.pending;'), 'the frame after the key', 30000);
}

let app;
try {
  app = await startPendra({ page: null, testPages: true });
  mkdirSync(join(app.home, 'bench'), { recursive: true });
  const path = join(app.home, 'bench', 'big.ts');
  writeBigFile(path);
  const openStart = Date.now();
  await app.load(`pendra://app/index.html#editor-test?path=${encodeURIComponent(path)}`);
  await app.waitFor(() => app.execute('return Boolean(window.__pendraEditorTest?.loaded()) && window.__pendraEditorTest.framesDrawn() > 0;'), 'the file to open', 120000);
  const lineCount = await app.execute('return window.__pendraEditorTest.lineCount();');
  console.log(`64 MiB file, ${lineCount.toLocaleString('en')} lines, open to first frame ${Date.now() - openStart} ms (page load included)`);
  const size = await app.execute('const g = window.__pendraEditorTest.geometry(); return g;');
  console.log(`pane ${size.textRows} text rows, cell ${size.cellWidth.toFixed(1)} x ${size.cellHeight.toFixed(1)} px`);

  // The caret to the end of the last line: the first window there lexes the whole file once.
  const jumpStart = Date.now();
  await app.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: '\uE015' }, { type: 'keyUp', value: '\uE015' }, { type: 'keyUp', value: CONTROL }, { type: 'keyDown', value: END }, { type: 'keyUp', value: END }] }] });
  await app.waitFor(async () => (await app.execute('const h = window.__pendraEditorTest; return h.rows()[h.caret().line - h.topLine()] ?? "";')).trim().split(' ').length > 1, 'the last line to show', 120000);
  console.log(`jump to the end of the file (first window there) ${Date.now() - jumpStart} ms`);

  await app.execute(WATCH, ['key']);
  for (let i = 0; i < KEYS; i++) await pressAndWait(app, String.fromCharCode(97 + (i % 26)));
  const keys = await app.execute('return window.__keyWatch.samples;');
  console.log(`key press to glyph drawn, ${keys.length} keys at the end of the file:`);
  console.log(`  frame handed to the GPU: ${summary(keys.map((s) => s.submitted))}`);
  console.log(`  frame finished on the GPU: ${summary(keys.map((s) => s.finished))}`);
  const typed = await app.execute('const h = window.__pendraEditorTest; return h.rows()[h.caret().line - h.topLine()];');
  console.log(`  the last line now ends: ...${typed.slice(-30)}`);

  // A fresh page (and document) for the scrolling run, at the top of the file.
  await app.load('pendra://app/index.html#render-test');
  await app.load(`pendra://app/index.html#editor-test?path=${encodeURIComponent(path)}`);
  await app.waitFor(() => app.execute('return Boolean(window.__pendraEditorTest?.loaded()) && window.__pendraEditorTest.framesDrawn() > 0;'), 'the file to open again', 120000);
  if ((await app.execute('return window.__pendraEditorTest.topLine();')) !== 0) throw new Error('the scrolling run does not start at the top');
  await app.execute(WATCH, ['page']);
  const framesBefore = await app.execute('return window.__pendraEditorTest.framesDrawn();');
  for (let i = 0; i < PAGES; i++) await pressAndWait(app, PAGE_DOWN);
  const pages = await app.execute('return window.__keyWatch.samples;');
  const stats = await app.execute('return window.__pendraEditorTest.rendererStats();');
  const framesAfter = await app.execute('return window.__pendraEditorTest.framesDrawn();');
  const top = await app.execute('return window.__pendraEditorTest.topLine();');
  console.log(`scrolling by pages, ${pages.length} PageDown presses from the top (now at line ${top + 1}):`);
  console.log(`  key to the page's lines handed to the GPU: ${summary(pages.map((s) => s.submitted))}`);
  console.log(`  key to the page's lines finished on the GPU: ${summary(pages.map((s) => s.finished))}`);
  console.log(
    `  renderer CPU per frame over the last ${stats.frameTiming.totalFrames} of ${framesAfter - framesBefore} frames: mean ${stats.frameTiming.avgMs} ms, p95 ${stats.frameTiming.p95Ms} ms, max ${stats.frameTiming.maxMs} ms`,
  );
} finally {
  await app?.close();
}
