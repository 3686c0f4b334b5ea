// The cell renderer in the real webview: the test page draws a prepared screen with WebGL and
// the test reads its pixels back (device pixels of the GL canvas) to check colours cell by cell.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

let app;
let metrics;
let theme;
/** The atlas sides before and after the growth test. */
let grown;

before(async () => {
  app = await startPendra({ page: 'pendra://app/index.html#render-test' });
  const status = await app.waitFor(async () => {
    // The view is loaded lazily, so its status line may not exist yet.
    const text = await app.text('[data-testid="render-test-status"]').catch(() => 'loading fonts');
    return text === 'loading fonts' ? null : text;
  }, 'the render test page');
  assert.equal(status, 'ready');
  ({ metrics, theme } = await app.execute(
    'const t = window.__renderTest; return { metrics: t.metrics, theme: t.theme };',
  ));
});

after(async () => {
  await app?.close();
});

const hex = (color) => [1, 3, 5].map((i) => Number.parseInt(color.slice(i, i + 2), 16));

/** RGBA pixels of a rectangle of cells, as [r, g, b, a] quadruples with their device x and y. */
async function cells(row, col, count = 1) {
  const { deviceCellWidth: w, deviceCellHeight: h } = metrics;
  const bytes = await app.execute('return window.__renderTest.readRect(...arguments);', [
    col * w,
    row * h,
    count * w,
    h,
  ]);
  const pixels = [];
  for (let i = 0; i < bytes.length; i += 4) {
    const p = i / 4;
    pixels.push({
      x: p % (count * w),
      y: Math.floor(p / (count * w)),
      rgba: bytes.slice(i, i + 4),
    });
  }
  return pixels;
}

const distinct = (pixels) => [...new Set(pixels.map((p) => p.rgba.join(',')))];
/** The brightest colour in a cell: where the glyph covers a pixel fully, its exact colour. */
const brightest = (pixels) =>
  pixels
    .reduce(
      (best, p) =>
        p.rgba[0] + p.rgba[1] + p.rgba[2] > best[0] + best[1] + best[2] ? p.rgba : best,
      [0, 0, 0, 0],
    )
    .slice(0, 3);

test('draws with WebGL 2 at twice the CSS resolution', async () => {
  const stats = await app.execute('return window.__renderTest.stats();');
  assert.equal(stats.webglVersion, 2);
  assert.equal(metrics.renderScale, 2);
  assert.equal(metrics.canvasWidth, 40 * metrics.cellWidth * 2);
  assert.equal(stats.atlas.evictionCount, 0);
});

test('backgrounds: rgb, palette, inverse, selection and cursor fill their cells; default cells stay transparent', async () => {
  const cases = [
    ['rgb background', 0, 0, [200, 30, 40]],
    ['palette green', 0, 8, hex(theme.green)],
    ['bright white', 12, 14, hex(theme.brightWhite)],
    ['inverse on the default background', 10, 0, hex(theme.foreground)],
    ['selected blank', 9, 13, hex(theme.selectionBg)],
    ['block cursor on a blank', 13, 2, hex(theme.foreground)],
  ];
  for (const [name, row, col, rgb] of cases) {
    assert.deepEqual(distinct(await cells(row, col)), [[...rgb, 255].join(',')], name);
  }
  assert.deepEqual(distinct(await cells(9, 20)), ['0,0,0,0'], 'default cell');
  assert.deepEqual(
    distinct(await cells(9, 15)).includes('0,0,0,0'),
    true,
    'the selection ends at column 14',
  );
});

test('text colours: plain, bold brightened, dim halved, indexed; italic is its own face', async () => {
  const fg = hex(theme.foreground);
  assert.deepEqual(brightest(await cells(1, 0)), fg, 'plain I');
  assert.deepEqual(
    brightest(await cells(1, 14)),
    [255, 255, 255],
    'bold B: c x 1.3 + 30 caps at 255',
  );
  assert.deepEqual(
    brightest(await cells(1, 24)),
    fg.map((c) => Math.round(c * 0.5)),
    'dim d',
  );
  assert.deepEqual(brightest(await cells(0, 16)), [255, 0, 0], 'palette 196');
  const upright = (await cells(1, 0, 6)).map((p) => p.rgba.join(','));
  const italic = (await cells(1, 7, 6)).map((p) => p.rgba.join(','));
  const differing = upright.filter((p, i) => p !== italic[i]).length;
  assert.ok(
    differing > upright.length * 0.02,
    `italic "Italic" differs from upright (${differing} pixels)`,
  );
});

test('a wide character and an emoji take two cells each', async () => {
  const { deviceCellWidth: w } = metrics;
  const half = (pixels, k) => pixels.filter((p) => Math.floor(p.x / w) === k);
  // Both halves of 中 carry its background; its glyph (a missing-glyph box where no CJK font is
  // installed) is drawn from the left edge of the pair.
  const wide = await cells(2, 0, 2);
  const background = [20, 120, 220, 255].join(',');
  for (const k of [0, 1])
    assert.equal(half(wide, k)[0].rgba.join(','), background, `background of half ${k}`);
  assert.ok(
    wide.some((p) => p.rgba.join(',') !== background),
    'ink of the wide glyph',
  );
  // The emoji's glyph is wider than one cell: ink in both halves.
  const emoji = await cells(3, 9, 2);
  for (const k of [0, 1])
    assert.ok(
      half(emoji, k).some((p) => p.rgba[3] > 0),
      `emoji ink in half ${k}`,
    );
});

test('colour emoji keep the colours the font drew', async () => {
  // They were drawn as grey shapes in the text colour when the colour path was chosen by a list
  // of emoji characters that held few of those outside the Basic Multilingual Plane.
  const chroma = ({ rgba: [r, g, b, a] }) => (a === 0 ? 0 : Math.max(r, g, b) - Math.min(r, g, b));
  for (const [name, col] of [
    ['😀', 9],
    ['👍🏽', 16],
    ['❤️', 19],
  ]) {
    const pixels = await cells(3, col, 2);
    const coloured = pixels.filter((p) => chroma(p) > 80).length;
    assert.ok(coloured > pixels.length * 0.05, `${name}: ${coloured} of ${pixels.length} pixels in colour`);
  }
});

test('box drawing joins across cells', async () => {
  const { deviceCellHeight: h } = metrics;
  const inkRows = (pixels, x) =>
    pixels
      .filter((p) => p.x === x && p.rgba[3] > 0)
      .map((p) => p.y)
      .join(',');
  // The horizontal of "──" runs on the same pixel rows at every column of both cells.
  const horizontal = await cells(4, 1, 2);
  const rows = new Set(
    Array.from({ length: metrics.deviceCellWidth * 2 }, (_, x) => inkRows(horizontal, x)),
  );
  assert.equal(rows.size, 1);
  assert.notEqual([...rows][0], '');
  // The vertical of "│" continues the down arm of "┌" above it and the up arm of "└" below it.
  const inkColumns = (pixels, y) =>
    pixels
      .filter((p) => p.y === y && p.rgba[3] > 0)
      .map((p) => p.x)
      .join(',');
  const corner = await cells(4, 0);
  const bar = await cells(5, 0);
  const bottom = await cells(6, 0);
  assert.notEqual(inkColumns(bar, 0), '');
  assert.equal(inkColumns(corner, h - 1), inkColumns(bar, 0));
  assert.equal(inkColumns(bar, h - 1), inkColumns(bottom, 0));
});

test('underline and strike-through are lines in the text colour', async () => {
  const { deviceCellHeight: h } = metrics;
  const underlined = await cells(7, 0, 10);
  for (const y of [h - 2, h - 1]) {
    assert.deepEqual(
      distinct(underlined.filter((p) => p.y === y)),
      ['0,200,0,255'],
      `underline row ${y}`,
    );
  }
  const struck = await cells(7, 11, 6);
  const strikeRow = Math.round(h * 0.45) - 1;
  assert.deepEqual(distinct(struck.filter((p) => p.y === strikeRow)), [
    [...hex(theme.foreground), 255].join(','),
  ]);
});

test('the glyph atlas grows in the middle of a frame without moving a glyph', async () => {
  // The atlas starts small and doubles when a glyph does not fit: the frame being built when it
  // grows and the glyphs already in it must draw the same pixels as before.
  const result = await app.execute('return window.__renderTest.growAtlas();');
  grown = result;
  assert.ok(result.sideAfter > result.sideBefore, `grew from ${result.sideBefore} to ${result.sideAfter}`);
  assert.equal(result.evictions, 0);
  assert.ok(result.frameBytes > 0 && result.glyphBytes > 0);
  assert.equal(result.frameDifferingBytes, 0, 'the frame built across the growth equals the next');
  assert.equal(result.glyphDifferingBytes, 0, 'glyph pixels in the atlas canvas after the growth');
  const stats = await app.execute('return window.__renderTest.stats();');
  assert.equal(stats.atlas.atlasWidth, result.sideAfter);
  assert.equal(stats.atlas.atlasSizeKB, (result.sideAfter * result.sideAfter * 4) / 1024);
  // The prepared screen still draws from the grown atlas.
  assert.deepEqual(brightest(await cells(1, 14)), [255, 255, 255], 'bold B after the growth');
});

test('glyphs read back the same whether uploaded as they were added, with the whole atlas, or copied by a rebuild', async () => {
  // New glyphs reach the texture as the bytes of the rectangle they were drawn in, and a rebuild
  // copies the glyphs it keeps, and a full atlas gives the slots of its least recently used
  // glyphs to new ones: plain, italic, bold, wide, box drawing, colour emoji and a flag scaled
  // into its cells must look as they do when the texture takes the whole atlas canvas.
  const r = await app.execute('return window.__renderTest.compareUploads();');
  assert.ok(r.total > 0);
  assert.equal(r.wholeCanvas, 0, 'bytes differing after an upload of the whole atlas');
  assert.equal(r.rebuilt, 0, 'bytes differing after a rebuild');
  assert.ok(r.evictions >= 1);
  // And drawn again into slots other glyphs gave up, without a rebuild.
  assert.ok(r.recycledGlyphs > 0);
  assert.equal(r.evictionsAfterFlood, 0);
  assert.equal(r.recycled, 0, 'bytes differing after glyphs were drawn into freed slots');
});

test('a lost and restored context repaints the same picture by itself', async () => {
  mkdirSync('e2e/artifacts', { recursive: true });
  writeFileSync('e2e/artifacts/render-test.png', await app.screenshot());
  // The atlas has grown (the test above): the restore uploads it at its current size.
  const { atlas } = await app.execute('return window.__renderTest.stats();');
  assert.equal(atlas.atlasWidth, grown?.sideAfter);
  const result = await app.executeAsync(
    'const done = arguments[0]; window.__renderTest.loseAndRestore().then(done, (e) => done({ error: String(e) }));',
  );
  assert.equal(result.error, undefined);
  assert.ok(result.totalBytes > 0);
  assert.equal(result.differingBytes, 0);
  assert.deepEqual(result.diagnostics, [
    'warn: WebGL context lost — terminal stays blank until it is restored',
    'warn: WebGL context restored — repainting',
  ]);
  writeFileSync('e2e/artifacts/render-test-restored.png', await app.screenshot());
  assert.deepEqual(brightest(await cells(1, 14)), [255, 255, 255], 'draws on after the restore');
});
