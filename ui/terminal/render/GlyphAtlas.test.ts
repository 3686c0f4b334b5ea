import { describe, expect, it, vi } from 'vitest';
import { atlasSideFor, renderScaleFor } from './atlasMetrics';
import { fakeAtlasContexts, type FakeAtlasContext } from './FakeAtlasContext';
import { createFakeGl } from './FakeGl';
import { GlyphAtlas, MAX_GLYPHS, type GlyphAtlasOptions } from './GlyphAtlas';

// With the fake's proportions (advance 0.6, ascent 0.75, descent 0.25 of the pixel size), a
// 14 px font at a device pixel ratio of 1 gives a cell of 8 x 15 CSS and 16 x 30 device pixels.
function makeAtlas(options: GlyphAtlasOptions = {}) {
  const contexts = fakeAtlasContexts();
  const warn = vi.fn();
  const atlas = new GlyphAtlas('"Test Mono", monospace', 14, {
    devicePixelRatio: 1,
    createContext: contexts.create,
    warn,
    ...options,
  });
  const ctx = contexts.created[1] as FakeAtlasContext;
  /** Texts drawn by a call, so a test can tell a fresh rasterisation from a hit. */
  const drawnBy = (lookup: () => unknown) => {
    const before = ctx.drawn.length;
    lookup();
    return ctx.drawn.slice(before).map((d) => d.text);
  };
  return { atlas, ctx, warn, drawnBy };
}

const pixels = (atlas: GlyphAtlas, fraction: number) => Math.round(fraction * atlas.atlasWidth);
/** Distinct one-cell characters outside ASCII and the drawn ranges. */
const letter = (i: number) => String.fromCodePoint(0x0400 + i);

describe('metrics', () => {
  it.each([
    [1, 2],
    [1.5, 3],
    [2, 2],
    [3, 3],
    [0, 2],
    [Number.NaN, 2],
  ])('a device pixel ratio of %d draws at %d', (dpr, scale) => {
    expect(renderScaleFor(dpr)).toBe(scale);
  });

  it.each([
    [16, 34, Infinity, 2048],
    [60, 130, Infinity, 2048],
    [100, 220, Infinity, 4096],
    [100, 220, 2048, 2048],
    [100, 220, 3000, 2048],
  ])(
    'a device cell of %i x %i with a texture limit of %d gives an atlas side of %i',
    (w, h, max, side) => {
      expect(atlasSideFor(w, h, max)).toBe(side);
    },
  );

  it('measures the cell from the font and keeps printable ASCII resident', () => {
    const { atlas, ctx } = makeAtlas();
    expect([
      atlas.cellWidth,
      atlas.cellHeight,
      atlas.deviceCellWidth,
      atlas.deviceCellHeight,
    ]).toEqual([8, 15, 16, 30]);
    expect([atlas.renderScale, atlas.deviceAscent, atlas.rowHeight, atlas.atlasWidth]).toEqual([
      2, 21, 34, 2048,
    ]);
    expect(atlas.glyphCount).toBe(95);
    expect(ctx.drawn[0]).toEqual({
      text: ' ',
      x: 2,
      y: 2 + 21,
      font: '28px "Test Mono", monospace',
    });
    const a = atlas.getGlyph('a');
    expect([a.xOffset, a.drawWidth, pixels(atlas, a.h), a.color]).toEqual([0, 16, 30, false]);
  });

  it.each([
    ['', 14, 'Glyph atlas: the font family is empty'],
    ['mono', 0, 'Glyph atlas: the font size must be a positive number of pixels, got 0'],
    ['mono', Number.NaN, 'Glyph atlas: the font size must be a positive number of pixels, got NaN'],
  ])('refuses family %j at size %d', (family, size, message) => {
    expect(
      () => new GlyphAtlas(family, size, { createContext: fakeAtlasContexts().create }),
    ).toThrow(message);
  });
});

describe('rasterising', () => {
  it('draws a glyph once and hands out the same rectangle afterwards', () => {
    const { atlas, drawnBy } = makeAtlas();
    expect(drawnBy(() => atlas.getGlyph('é'))).toEqual(['é']);
    expect(drawnBy(() => atlas.getGlyph('é'))).toEqual([]);
    expect(drawnBy(() => atlas.getGlyph('é', true))).toEqual(['é']);
    expect(atlas.getGlyph('é')).not.toBe(atlas.getGlyph('é', true));
  });

  it('gives an italic glyph room for its overhang, capped at half a cell', () => {
    const { atlas, ctx } = makeAtlas();
    ctx.inkLeft.set('f', 3);
    ctx.inkLeft.set('j', 20);
    // Ink 3 px left of the origin: 3 + 1 on the left; the advance 16.8 overhangs 0.8 -> 1 + 1 on the right.
    const f = atlas.getGlyph('f', true);
    expect([f.xOffset, f.drawWidth]).toEqual([-4, 16 + 4 + 2]);
    expect(atlas.getGlyph('j', true).xOffset).toBe(-8);
    expect(ctx.drawn.at(-1)?.font).toBe('italic 28px "Test Mono", monospace');
  });

  it('paints box drawing as geometry in a slot one cell tall without padding', () => {
    const { atlas, drawnBy } = makeAtlas();
    let line = atlas.getGlyph('a');
    expect(drawnBy(() => (line = atlas.getGlyph('─')))).toEqual([]);
    const after = atlas.getGlyph('é');
    expect(pixels(atlas, line.u) % 1).toBe(0);
    expect([line.xOffset, line.drawWidth]).toEqual([0, 16]);
    // The next font glyph starts right after the unpadded slot, inside its own 2 px padding.
    expect(pixels(atlas, after.u)).toBe(pixels(atlas, line.u) + 16 + 2);
  });

  it('splits wide glyphs and ligatures into one-cell slices', () => {
    const { atlas, ctx } = makeAtlas();
    const wide = atlas.getWideGlyph('中');
    const [left, right] = [atlas.getWideGlyphLeft('中'), atlas.getWideGlyphRight('中')];
    expect(wide.drawWidth).toBe(32);
    expect([left.u, right.u, left.w, right.drawWidth]).toEqual([
      wide.u,
      wide.u + wide.w / 2,
      wide.w / 2,
      16,
    ]);
    const slices = [0, 1].map((i) => atlas.getLigatureGlyphSlice('!=', '≠', 2, i));
    expect(slices[1]?.u).toBeCloseTo((slices[0]?.u ?? 0) + 16 / atlas.atlasWidth, 10);
    // A one-cell symbol is centred over the two cells: (32 - 16.8) / 2 rounds to 8.
    const drawn = ctx.drawn.at(-1);
    expect(drawn?.text).toBe('≠');
    expect((drawn?.x ?? 0) - pixels(atlas, slices[0]?.u ?? 0)).toBe(8);
  });

  it('draws emoji with their presentation selector and keeps the colour of what the font drew in colour', () => {
    const { atlas, ctx, drawnBy } = makeAtlas();
    // Colour by what the font drew: 👍🏽 and 😀 were drawn grey when the choice went by a list
    // of emoji characters that held few of them.
    ctx.colourTexts.add('☺');
    expect(drawnBy(() => atlas.getWideGlyph('⌚'))).toEqual(['⌚\uFE0F']);
    expect(atlas.getWideGlyphLeft('⌚').color).toBe(true);
    expect(atlas.getWideGlyph('😀').color).toBe(true);
    expect(atlas.getWideGlyph('👍🏽').color).toBe(true);
    expect(atlas.getWideGlyph('❤\uFE0F').color).toBe(true);
    expect(atlas.getGlyph('☺').color).toBe(true);
    expect(atlas.getWideGlyph('中').color).toBe(false);
    // A character the font draws without colour stays a coverage glyph, whatever it is.
    expect(atlas.getGlyph('★').color).toBe(false);
    expect(atlas.getGlyph('é').color).toBe(false);
  });
});

describe('eviction', () => {
  it(`the glyph after ${MAX_GLYPHS} keeps ASCII and the more recently used half of the rest`, () => {
    const { atlas, drawnBy } = makeAtlas();
    const others = MAX_GLYPHS - 95;
    for (let i = 0; i < others; i++) atlas.getGlyph(letter(i));
    // Using the oldest ten again makes them the newest.
    for (let i = 0; i < 10; i++) atlas.getGlyph(letter(i));
    atlas.getWideGlyph('中');
    expect(atlas.evictionCount).toBe(1);
    expect(atlas.glyphCount).toBe(95 + Math.ceil(others / 2) + 1);

    const generation = atlas.generation;
    expect(
      drawnBy(() =>
        [0, 9, others - 1, others - Math.ceil(others / 2) + 10].forEach((i) =>
          atlas.getGlyph(letter(i)),
        ),
      ),
    ).toEqual([]);
    expect(drawnBy(() => atlas.getGlyph(letter(10)))).toEqual([letter(10)]);
    expect(drawnBy(() => atlas.getGlyph('~'))).toEqual([]);
    expect(atlas.generation).toBe(generation);
    expect(atlas.needsUpload).toBe(true);
  });

  it('drops two-cell glyphs at a rebuild and draws them again when asked for', () => {
    const { atlas, drawnBy } = makeAtlas();
    atlas.getWideGlyph('中');
    atlas.getGlyph('é');
    atlas.evictAndRebuild();
    expect(drawnBy(() => atlas.getGlyph('é'))).toEqual([]);
    expect(drawnBy(() => atlas.getWideGlyphLeft('中'))).toEqual(['中']);
    // A second rebuild keeps only what was looked up since the first: the wide glyph goes again.
    atlas.evictAndRebuild();
    expect(atlas.glyphCount).toBe(95 + 1);
    atlas.evictAndRebuild();
    expect(atlas.glyphCount).toBe(95);
  });

  it('after five rebuilds for room, new glyphs show as "?" with one warning', () => {
    // A 512 px atlas holds 375 slots of 20 x 34, so a flood of distinct glyphs runs out quickly.
    const { atlas, warn } = makeAtlas({ maxTextureSize: 512 });
    expect(atlas.atlasWidth).toBe(512);
    let i = 0;
    while (!atlas.atlasExhausted && i < 5000) atlas.getGlyph(letter(i++));
    expect(atlas.evictionCount).toBe(5);
    const question = atlas.getGlyph('?');
    const late = atlas.getGlyph(letter(i++));
    expect([late.u, late.v, late.drawWidth]).toEqual([question.u, question.v, question.drawWidth]);
    expect(atlas.getGlyph('\u2003')).toMatchObject({
      u: atlas.getGlyph(' ').u,
      v: atlas.getGlyph(' ').v,
    });
    // No wide "?" exists, so a two-cell request gets a black two-cell rectangle at the origin.
    expect(atlas.getWideGlyph('中')).toMatchObject({ u: 0, v: 0, drawWidth: 32 });
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(
      `Glyph atlas exhausted (atlas-space) while rasterizing "${letter(i - 2)}". Falling back to replacement glyphs.`,
    );
    expect(atlas.getStats()).toMatchObject({
      atlasExhausted: true,
      evictionCount: 5,
      atlasWidth: 512,
      atlasSizeKB: 1024,
    });
  });
});

describe('uploadToGPU', () => {
  it('creates the texture once, builds mipmaps and uploads again only after a lost context', () => {
    const { atlas } = makeAtlas();
    const fake = createFakeGl();
    const { gl } = fake;
    atlas.uploadToGPU(gl);
    atlas.uploadToGPU(gl);
    expect(fake.callsOf('createTexture')).toHaveLength(1);
    expect(fake.callsOf('texImage2D')).toHaveLength(2);
    expect(fake.callsOf('texImage2D')[0]?.at(-1)).toBe(atlas.canvas);
    expect(fake.callsOf('generateMipmap')).toHaveLength(2);
    expect(fake.callsOf('texParameteri')).toContainEqual([
      gl.TEXTURE_2D,
      gl.TEXTURE_MIN_FILTER,
      gl.LINEAR_MIPMAP_LINEAR,
    ]);
    expect(atlas.needsUpload).toBe(false);
    atlas.forgetTexture();
    expect(atlas.needsUpload).toBe(true);
    atlas.uploadToGPU(gl);
    expect(fake.callsOf('createTexture')).toHaveLength(2);
  });
});
