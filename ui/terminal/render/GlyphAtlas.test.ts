import { describe, expect, it, vi } from 'vitest';
import { atlasSideFor, initialAtlasSideFor, renderScaleFor } from './atlasMetrics';
import {
  FakeAtlasContext as FakeAtlasContextClass,
  fakeAtlasContexts,
  type FakeAtlasContext,
} from './FakeAtlasContext';
import { createFakeGl } from './FakeGl';
import {
  GlyphAtlas,
  MAX_GLYPHS,
  uploadBands,
  type GlyphAtlasOptions,
  type GlyphRect,
} from './GlyphAtlas';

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
  /** The atlas's context now (a growth replaces it). */
  const current = () => atlas.ctx as unknown as FakeAtlasContext;
  /** Texts drawn by a call, so a test can tell a fresh rasterisation from a hit. */
  const drawnBy = (lookup: () => unknown) => {
    const fills = vi.spyOn(FakeAtlasContextClass.prototype, 'fillText');
    try {
      lookup();
      return fills.mock.calls.map(([text]) => text);
    } finally {
      fills.mockRestore();
    }
  };
  return { atlas, font: contexts.font, current, contexts, warn, drawnBy };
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
    // A 14 px font's cell in the webview (9 x 20 CSS) starts at 512; a large font or a 3x
    // display at 1024.
    [18, 40, 2048, 512],
    [16, 30, 512, 512],
    [24, 50, 2048, 1024],
    [24, 54, 2048, 1024],
    [60, 130, 2048, 2048],
    [6, 12, 2048, 256],
  ])(
    'a device cell of %i x %i with a full side of %i starts the atlas at %i',
    (w, h, full, side) => {
      expect(initialAtlasSideFor(w, h, 2, full)).toBe(side);
    },
  );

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
    const { atlas, current } = makeAtlas();
    const ctx = current();
    expect([
      atlas.cellWidth,
      atlas.cellHeight,
      atlas.deviceCellWidth,
      atlas.deviceCellHeight,
    ]).toEqual([8, 15, 16, 30]);
    expect([atlas.renderScale, atlas.deviceAscent, atlas.rowHeight, atlas.fullSide]).toEqual([
      2, 21, 34, 2048,
    ]);
    expect([atlas.atlasWidth, atlas.atlasHeight]).toEqual([512, 512]);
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

  it('draws printable ASCII in pieces when asked to, each glyph once, a glyph used meanwhile included', () => {
    const { atlas, current } = makeAtlas({ asciiLater: true });
    expect(atlas.glyphCount).toBe(0);
    const early = atlas.getGlyph('~');
    const drawnBy = (count: number) => {
      const before = current().drawn.length;
      const done = atlas.drawAscii(count);
      return [done, current().drawn.length - before];
    };
    expect([drawnBy(40), drawnBy(40), drawnBy(40), drawnBy(40)]).toEqual([
      [false, 40],
      [false, 40],
      [true, 14], // '~' was drawn when it was first used
      [true, 0],
    ]);
    expect(atlas.glyphCount).toBe(95);
    expect(atlas.getGlyph('~')).toBe(early);
    const texts = current().drawn.map((d) => d.text);
    expect(new Set(texts).size).toBe(texts.length);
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
    const { atlas, font, current } = makeAtlas();
    font.inkLeft.set('f', 3);
    font.inkLeft.set('j', 20);
    // Ink 3 px left of the origin: 3 + 1 on the left; the advance 16.8 overhangs 0.8 -> 1 + 1 on the right.
    const f = atlas.getGlyph('f', true);
    expect([f.xOffset, f.drawWidth]).toEqual([-4, 16 + 4 + 2]);
    expect(atlas.getGlyph('j', true).xOffset).toBe(-8);
    expect(current().drawn.at(-1)?.font).toBe('italic 28px "Test Mono", monospace');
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
    const { atlas, current } = makeAtlas();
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
    const drawn = current().drawn.at(-1);
    expect(drawn?.text).toBe('≠');
    expect((drawn?.x ?? 0) - pixels(atlas, slices[0]?.u ?? 0)).toBe(8);
  });

  it('draws emoji with their presentation selector and keeps the colour of what the font drew in colour', () => {
    const { atlas, font, drawnBy } = makeAtlas();
    // Colour by what the font drew: 👍🏽 and 😀 were drawn grey when the choice went by a list
    // of emoji characters that held few of them.
    font.colourTexts.add('☺');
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

  it('draws a glyph far wider than its one cell (a flag) smaller, whole inside the cell; a wide one as it is', () => {
    const { atlas, current } = makeAtlas();
    const flag = atlas.getGlyph('\u{1F1EF}\u{1F1F5}');
    const drawn = current().drawn.at(-1);
    // Two indicators measure 33.6 device pixels at 28 px; the cell is 16 wide.
    const size = Number(/([\d.]+)px/.exec(drawn?.font ?? '')?.[1]);
    expect(size).toBeCloseTo((28 * 16) / 33.6, 5);
    expect(flag.drawWidth).toBe(16);
    const left = (drawn?.x ?? 0) - pixels(atlas, flag.u);
    expect(left).toBeGreaterThanOrEqual(0);
    expect(left + 2 * 0.6 * size).toBeLessThanOrEqual(16 + 1e-9);
    // Centred on the cell row: as much room above the ink as below it.
    const top = (drawn?.y ?? 0) - 0.75 * size - Math.round(flag.v * atlas.atlasWidth);
    const bottom = 30 - ((drawn?.y ?? 0) + 0.25 * size - Math.round(flag.v * atlas.atlasWidth));
    expect(top).toBeCloseTo(bottom, 5);
    atlas.getWideGlyph('👍🏽');
    expect(current().drawn.at(-1)?.font).toBe('28px "Test Mono", monospace');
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

  it('keeps recently used two-cell glyphs, copying every kept image instead of drawing it again', () => {
    const { atlas, current, font } = makeAtlas();
    font.colourTexts.add('☺');
    font.inkLeft.set('f', 3);
    // Looked up in this order, oldest first; a frame looks a wide glyph up by its halves.
    atlas.getGlyph('ж');
    atlas.getGlyph('щ');
    atlas.getWideGlyph('文');
    atlas.getGlyph('é');
    atlas.getWideGlyph('中');
    atlas.getGlyph('f', true);
    atlas.getWideGlyph('😀');
    atlas.getWideGlyphRight('中');
    atlas.getGlyph('☺');
    atlas.getLigatureGlyphSlice('!=', '≠', 2, 0);
    const inSlot = (g: GlyphRect, ctx: FakeAtlasContext) => {
      const x = pixels(atlas, g.u);
      const y = pixels(atlas, g.v);
      return ctx.drawn
        .filter((d) => d.x >= x - 2 && d.x < x + g.drawWidth && d.y >= y && d.y < y + 30)
        .map((d) => ({ text: d.text, font: d.font, dx: d.x - x, dy: d.y - y }));
    };
    const kept: [string, () => GlyphRect][] = [
      ['中', () => atlas.getWideGlyph('中')],
      ['italic f', () => atlas.getGlyph('f', true)],
      ['😀', () => atlas.getWideGlyph('😀')],
      ['☺', () => atlas.getGlyph('☺')],
      ['A', () => atlas.getGlyph('A')],
      ['─', () => atlas.getGlyph('─')],
    ];
    atlas.getGlyph('─');
    const before = kept.map(([, lookup]) => {
      const g = lookup();
      return {
        ink: inSlot(g, current()),
        xOffset: g.xOffset,
        drawWidth: g.drawWidth,
        color: g.color,
      };
    });
    const old = current();
    const reads = vi.spyOn(FakeAtlasContextClass.prototype, 'getImageData');
    const fills = vi.spyOn(FakeAtlasContextClass.prototype, 'fillText');
    atlas.evictAndRebuild();
    expect(fills).not.toHaveBeenCalled();
    // The old canvas is read once, down to the lowest slot kept.
    expect(reads).toHaveBeenCalledTimes(1);
    expect(reads.mock.calls[0]?.slice(0, 3)).toEqual([0, 0, 512]);
    fills.mockRestore();
    reads.mockRestore();
    // The newest half of the nine looked up (ASCII aside), two-cell ones among them; none drawn.
    expect(current()).not.toBe(old);
    expect([old.canvas.width, old.canvas.height]).toEqual([0, 0]);
    expect(current().drawn.every((d) => old.drawn.some((o) => o.text === d.text))).toBe(true);
    expect(atlas.glyphCount).toBe(95 + 5);
    const texts = current().drawn.map((d) => d.text);
    expect(texts).toEqual(expect.arrayContaining(['中', 'f', '😀', '☺', 'A']));
    expect(texts).not.toContain('é');
    expect(texts).not.toContain('文');
    expect(texts).not.toContain('≠');
    // Each kept image keeps its ink at the same place inside it, its offsets and its colour.
    kept.forEach(([name, lookup], k) => {
      const g = lookup();
      expect(
        { ink: inSlot(g, current()), xOffset: g.xOffset, drawWidth: g.drawWidth, color: g.color },
        name,
      ).toEqual(before[k]);
    });
    expect(atlas.getGlyph('f', true).xOffset).toBe(-4);
    const drawnAgain = (lookup: () => unknown) => {
      const n = current().drawn.length;
      lookup();
      return current()
        .drawn.slice(n)
        .map((d) => d.text);
    };
    expect(drawnAgain(() => atlas.getGlyph('é'))).toEqual(['é']);
    expect(drawnAgain(() => atlas.getWideGlyphLeft('中'))).toEqual([]);
    // A second rebuild keeps only what was looked up since the first (six, with é).
    atlas.evictAndRebuild();
    expect(atlas.glyphCount).toBe(95 + 3);
    atlas.evictAndRebuild();
    expect(atlas.glyphCount).toBe(95);
    expect(atlas.needsUpload).toBe(true);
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

describe('slots of the least recently used glyphs', () => {
  // A 512 px atlas at its full side holds 375 one-cell slots of 20 x 34, 95 of them ASCII.
  /** Looks glyphs up in frames of 40, oldest first, until the atlas gives slots up. */
  const fillInFrames = (atlas: GlyphAtlas) => {
    let i = 0;
    while (atlas.recycledCount === 0 && i < 2000) {
      atlas.startFrame();
      for (let k = 0; k < 40 && atlas.recycledCount === 0; k++) atlas.getGlyph(letter(i++));
    }
    return i;
  };
  const at = (g: GlyphRect) => [g.u, g.v];

  it('go to new glyphs at the full side without a rebuild; the frame being built keeps its own', () => {
    const { atlas, current, drawnBy, warn } = makeAtlas({ maxTextureSize: 512 });
    const oldest = at(atlas.getGlyph(letter(0)));
    const ascii = at(atlas.getGlyph('A'));
    const count = fillInFrames(atlas);
    const newest = letter(count - 1);
    const frameStart = count - 1 - ((count - 1) % 40);
    expect([atlas.evictionCount, atlas.atlasExhausted, atlas.atlasWidth]).toEqual([0, false, 512]);
    // A quarter of the glyphs that were not ASCII gave their slots up, the oldest first.
    expect(atlas.recycledCount).toBe(Math.ceil((count - 1 - (count - 1 - frameStart)) / 4));
    expect(at(atlas.getGlyph(newest))).toEqual(oldest);
    // The slot shows the new glyph only.
    const [x, y] = oldest.map((f) => pixels(atlas, f)) as [number, number];
    expect(
      current()
        .drawn.filter((d) => d.x >= x && d.x < x + 16 && d.y >= y && d.y < y + 30)
        .map((d) => d.text),
    ).toEqual([newest]);
    // Glyphs of this frame, the glyphs used after the oldest quarter, and ASCII stay as they are.
    expect(
      drawnBy(() => {
        for (let k = frameStart; k < count; k++) atlas.getGlyph(letter(k));
        atlas.getGlyph(letter(frameStart - 1));
        expect(at(atlas.getGlyph('A'))).toEqual(ascii);
      }),
    ).toEqual([]);
    // The second oldest went with the oldest, and is drawn again in a freed slot when next used.
    atlas.startFrame();
    expect(drawnBy(() => atlas.getGlyph(letter(1)))).toEqual([letter(1)]);
    expect(atlas.glyphCount).toBeLessThan(375);
    expect(warn).not.toHaveBeenCalled();
  });

  it(`go to new glyphs once the atlas holds ${MAX_GLYPHS}, though it has room left`, () => {
    const { atlas, drawnBy } = makeAtlas();
    let i = 0;
    while (atlas.recycledCount === 0) {
      atlas.startFrame();
      for (let k = 0; k < 200 && atlas.recycledCount === 0; k++) atlas.getGlyph(letter(i++));
    }
    expect(atlas.glyphCount).toBe(MAX_GLYPHS - atlas.recycledCount + 1);
    expect(atlas.recycledCount).toBe(Math.ceil((MAX_GLYPHS - 95 - ((i - 1) % 200)) / 4));
    expect([atlas.evictionCount, atlas.atlasWidth]).toEqual([0, 2048]);
    // The oldest went, the newest stayed.
    atlas.startFrame();
    expect(drawnBy(() => atlas.getGlyph(letter(0)))).toEqual([letter(0)]);
    expect(drawnBy(() => atlas.getGlyph(letter(i - 2)))).toEqual([]);
  });

  it('free a slot large enough for the glyph that needs one, or none', () => {
    const { atlas, drawnBy } = makeAtlas({ maxTextureSize: 512 });
    atlas.startFrame();
    const wide = at(atlas.getWideGlyph('文'));
    // One-cell glyphs fill the rest; then every slot freed is one cell wide, and none is free.
    fillInFrames(atlas);
    for (let k = 0; k < 3; k++) {
      atlas.startFrame();
      for (let i = 0; i < 69; i++) atlas.getGlyph(letter(1000 + k * 69 + i));
    }
    const recycled = atlas.recycledCount;
    // The two-cell glyph needs the slot of the only other one, however recently it was used.
    atlas.startFrame();
    atlas.getWideGlyph('文');
    atlas.startFrame();
    expect(drawnBy(() => atlas.getWideGlyph('中'))).toEqual(['中']);
    expect(at(atlas.getWideGlyph('中'))).toEqual(wide);
    expect(atlas.evictionCount).toBe(0);
    expect(atlas.recycledCount).toBeGreaterThan(recycled);
    // With no two-cell glyph left to give its slot up, nothing is freed: a rebuild makes room.
    const before = atlas.recycledCount;
    atlas.getWideGlyph('字');
    expect([atlas.recycledCount, atlas.evictionCount]).toEqual([before, 1]);
  });

  it('are not taken by a frame with a limit: it fills freed slots, then leaves new glyphs blank', () => {
    const { atlas, drawnBy } = makeAtlas({ maxTextureSize: 512 });
    const count = fillInFrames(atlas);
    const recycled = atlas.recycledCount;
    atlas.startFrame();
    atlas.allowNewGlyphs(200);
    // The 69 slots left free by the last recycling take new glyphs; then nothing is drawn.
    const drawn = drawnBy(() => {
      for (let k = 0; k < 100; k++) atlas.getGlyph(letter(count + k));
    });
    expect(drawn).toHaveLength(69);
    expect([atlas.glyphsDeferred, atlas.recycledCount, atlas.evictionCount]).toEqual([
      31,
      recycled,
      0,
    ]);
    // Without the limit the least recently used give their slots up, this frame's excepted.
    atlas.allowNewGlyphs(Infinity);
    expect(drawnBy(() => atlas.getGlyph(letter(count + 99)))).toEqual([letter(count + 99)]);
    expect(atlas.recycledCount).toBeGreaterThan(recycled);
    // A frame that looks up every glyph the atlas holds leaves none to give up: it rebuilds.
    atlas.startFrame();
    let i = 0;
    while (atlas.evictionCount === 0) atlas.getGlyph(letter(i++));
    expect(atlas.glyphCount).toBeLessThan(375);
  });

  it('upload as bands around what was drawn, not one rectangle around all of it', () => {
    const { atlas } = makeAtlas({ maxTextureSize: 512 });
    const fake = createFakeGl();
    const count = fillInFrames(atlas);
    // Fill the freed slots, then use every glyph but one near the top and one on the last shelf.
    atlas.startFrame();
    const upper = atlas.getGlyph(letter(100));
    const lower = atlas.getGlyph(letter(count - 2));
    for (let k = 0; k < 69; k++) atlas.getGlyph(letter(count + k));
    atlas.uploadToGPU(fake.gl);
    atlas.startFrame();
    for (let k = 70; k < count + 69; k++)
      if (k !== 100 && k !== count - 2) atlas.getGlyph(letter(k));
    atlas.startFrame();
    expect(at(atlas.getGlyph(letter(count + 69)))).toEqual(at(upper));
    expect(at(atlas.getGlyph(letter(count + 70)))).toEqual(at(lower));
    const before = fake.callsOf('texSubImage2D').length;
    atlas.uploadToGPU(fake.gl);
    // [x, y, width, height] of each upload: the two slots, not the atlas between them.
    expect(
      fake
        .callsOf('texSubImage2D')
        .slice(before)
        .map((c) => c.slice(2, 6)),
    ).toEqual([upper, lower].map((g) => [pixels(atlas, g.u) - 2, pixels(atlas, g.v) - 2, 20, 34]));
  });

  it.each([
    [
      'neighbours on one shelf',
      [
        [0, 0, 20, 34],
        [20, 0, 40, 34],
      ],
      [[0, 0, 40, 34]],
    ],
    [
      'the end of a shelf and the start of the next',
      [
        [480, 0, 500, 34],
        [0, 34, 20, 68],
      ],
      [
        [480, 0, 500, 34],
        [0, 34, 20, 68],
      ],
    ],
    [
      'a short slot beside taller ones on one shelf',
      [
        [0, 0, 20, 34],
        [20, 0, 36, 30],
        [36, 0, 56, 34],
      ],
      [[0, 0, 56, 34]],
    ],
    [
      'slots far apart',
      [
        [40, 340, 60, 374],
        [0, 0, 20, 34],
        [20, 0, 40, 34, true],
      ],
      [
        [0, 0, 40, 34, true],
        [40, 340, 60, 374],
      ],
    ],
  ] as const)('upload bands: %s', (_, rects, bands) => {
    const rect = ([left, top, right, bottom, colour = false]: readonly (number | boolean)[]) =>
      ({ left, top, right, bottom, colour }) as Parameters<typeof uploadBands>[0][number];
    expect(uploadBands(rects.map(rect))).toEqual(bands.map(rect));
  });
});

describe('a limit on new glyphs', () => {
  it('draws only as many new glyphs as allowed; the rest are blank, stored nowhere, and drawn once the limit is lifted', () => {
    const { atlas, drawnBy } = makeAtlas();
    atlas.getGlyph('é');
    atlas.allowNewGlyphs(2);
    const looked: GlyphRect[] = [];
    const drawn = drawnBy(() => {
      looked.push(atlas.getGlyph('é'), atlas.getGlyph('a')); // resident: free
      for (const text of ['ж', 'щ', 'ю']) looked.push(atlas.getGlyph(text));
      looked.push(atlas.getWideGlyphLeft('中'), atlas.getWideGlyphRight('中'));
      looked.push(atlas.getLigatureGlyphSlice('!=', '≠', 2, 0));
    });
    expect(drawn).toEqual(['ж', 'щ']);
    expect(atlas.glyphsDeferred).toBe(4); // one per cell looked up
    const space = atlas.getGlyph(' ');
    for (const blank of looked.slice(4)) {
      // The space's empty slot, never a colour image, over a whole cell.
      expect(blank).toMatchObject({ v: space.v, w: 0, color: false, drawWidth: 16 });
    }
    expect(looked[3]?.w).toBeGreaterThan(0);

    atlas.allowNewGlyphs(Infinity);
    expect(atlas.glyphsDeferred).toBe(0);
    expect(
      drawnBy(() => {
        atlas.getGlyph('ю');
        atlas.getWideGlyphLeft('中');
        atlas.getLigatureGlyphSlice('!=', '≠', 2, 0);
      }),
    ).toEqual(['ю', '中', '≠']);
    expect(atlas.getWideGlyphRight('中').w).toBeGreaterThan(0);
    expect(atlas.glyphsDeferred).toBe(0);
  });

  it('starts no rebuild while limited: a full atlas hands out blanks until the limit is lifted', () => {
    const { atlas } = makeAtlas();
    for (let i = 0; i < MAX_GLYPHS - 95; i++) atlas.getGlyph(letter(i));
    atlas.allowNewGlyphs(10);
    expect(atlas.getGlyph(letter(MAX_GLYPHS)).w).toBe(0);
    expect([atlas.evictionCount, atlas.glyphsDeferred]).toEqual([0, 1]);
    atlas.allowNewGlyphs(Infinity);
    expect(atlas.getGlyph(letter(MAX_GLYPHS)).w).toBeGreaterThan(0);
    expect(atlas.evictionCount).toBe(1);
  });
});

describe('growth', () => {
  /** A glyph's image in device pixels of the atlas as it is now, with its drawing fields. */
  const inPixels = (atlas: GlyphAtlas, g: GlyphRect) => [
    g.u * atlas.atlasWidth,
    g.v * atlas.atlasHeight,
    g.w * atlas.atlasWidth,
    g.h * atlas.atlasHeight,
    g.xOffset,
    g.drawWidth,
    g.color,
  ];

  it('doubles the side before any eviction, keeping every glyph at its pixels', () => {
    const { atlas, contexts, current, font } = makeAtlas();
    font.inkLeft.set('f', 3);
    const lookups: [string, () => GlyphRect][] = [
      ['é', () => atlas.getGlyph('é')],
      ['italic f', () => atlas.getGlyph('f', true)],
      ['─', () => atlas.getGlyph('─')],
      ['中', () => atlas.getWideGlyph('中')],
      ['left of 中', () => atlas.getWideGlyphLeft('中')],
      ['right of 中', () => atlas.getWideGlyphRight('中')],
      ['😀', () => atlas.getWideGlyph('😀')],
      ['right of 😀', () => atlas.getWideGlyphRight('😀')],
      ['second slice of !=', () => atlas.getLigatureGlyphSlice('!=', '≠', 2, 1)],
      ['A', () => atlas.getGlyph('A')],
    ];
    const before = lookups.map(([, lookup]) => inPixels(atlas, lookup()));
    const first = current();
    const drawnBefore = [...first.drawn];
    const emoji = atlas.getWideGlyph('😀');
    const emojiAt = [emoji.u * 512, emoji.v * 512];
    const generation = atlas.generation;
    atlas.uploadToGPU(createFakeGl().gl);

    let i = 0;
    while (atlas.atlasWidth === 512) atlas.getGlyph(letter(i++));
    expect([atlas.atlasWidth, atlas.atlasHeight, atlas.evictionCount]).toEqual([1024, 1024, 0]);
    expect(atlas.generation).toBe(generation + 1);
    expect(atlas.needsUpload).toBe(true);
    expect(atlas.getStats()).toMatchObject({
      atlasWidth: 1024,
      atlasHeight: 1024,
      atlasSizeKB: 4096,
    });
    // Every glyph and every half and slice of one keeps its device pixels under new fractions.
    lookups.forEach(([name, lookup], k) =>
      expect(inPixels(atlas, lookup()), name).toEqual(before[k]),
    );
    // The new canvas holds what the old one did at the same places, and the emoji's colour.
    expect(contexts.created).toHaveLength(3);
    expect(current()).not.toBe(first);
    expect(current().drawn.slice(0, drawnBefore.length)).toEqual(drawnBefore);
    const [ex, ey] = emojiAt as [number, number];
    expect(current().getImageData(ex, ey, 40, 34).data[1]).toBe(0);
    // The old canvas gives its memory back at once.
    expect([first.canvas.width, first.canvas.height]).toEqual([0, 0]);
    expect([current().canvas.width, current().canvas.height]).toEqual([1024, 1024]);
    // The glyph that did not fit went into the new room at the right of the first shelf.
    const last = atlas.getGlyph(letter(i - 1));
    expect([last.u * 1024, last.v * 1024]).toEqual([Math.floor(512 / 20) * 20 + 2, 2]);
  });

  it('evicts only at its full side, once it holds as many glyphs as an atlas of that side from the start', () => {
    // Every glyph here takes a 20 x 34 slot: a 1024 px atlas holds 30 shelves of 51 slots. Shelves
    // filled at 512 must go on to the right after the growth, or a quarter of that room is lost.
    const { atlas } = makeAtlas({ maxTextureSize: 1024 });
    expect([atlas.atlasWidth, atlas.fullSide]).toEqual([512, 1024]);
    let i = 0;
    let count = atlas.glyphCount;
    const sides = new Set<number>();
    while (atlas.evictionCount === 0) {
      count = atlas.glyphCount;
      sides.add(atlas.atlasWidth);
      atlas.getGlyph(letter(i++));
    }
    expect([...sides]).toEqual([512, 1024]);
    expect(count).toBe(Math.floor(1024 / 20) * Math.floor(1024 / 34));
    expect(atlas.atlasWidth).toBe(1024);
  });
});

describe('uploadToGPU', () => {
  it('creates the texture once, complete without mipmaps, and uploads again only after a lost context', () => {
    const { atlas } = makeAtlas();
    const fake = createFakeGl();
    const { gl } = fake;
    atlas.uploadToGPU(gl);
    atlas.uploadToGPU(gl); // nothing new since: nothing to take
    expect(fake.callsOf('createTexture')).toHaveLength(1);
    expect(fake.callsOf('texImage2D')).toHaveLength(1);
    expect(fake.callsOf('texImage2D')[0]?.at(-1)).toBe(atlas.canvas);
    // Sampled texel for pixel: a filter that reads only the base level, so none are built.
    expect(fake.callsOf('generateMipmap')).toEqual([]);
    expect(fake.callsOf('texParameteri')).toContainEqual([
      gl.TEXTURE_2D,
      gl.TEXTURE_MIN_FILTER,
      gl.LINEAR,
    ]);
    expect(atlas.needsUpload).toBe(false);
    atlas.forgetTexture();
    expect(atlas.needsUpload).toBe(true);
    atlas.uploadToGPU(gl);
    expect(fake.callsOf('createTexture')).toHaveLength(2);
  });
});
