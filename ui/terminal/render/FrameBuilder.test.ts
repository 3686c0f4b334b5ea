import { describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import type { TerminalScreen } from '../core/TerminalScreen';
import { resolveTheme } from '../../settings/themes';
import { fakeAtlasContexts } from './FakeAtlasContext';
import { FrameBuilder, type CursorStyle } from './FrameBuilder';
import { FLOATS_PER_DECORATION, FLOATS_PER_INSTANCE } from './instanceLayout';
import { GlyphAtlas, type GlyphRect } from './GlyphAtlas';
import { createPalette } from './RendererPalette';
import type { RenderSource } from './RenderSource';
import { RendererView } from './RendererView';

// Fake font metrics give cells of 8 x 15 CSS pixels, 16 x 30 device pixels at render scale 2.
const theme = resolveTheme('custom', {
  foreground: '#c0c0c0',
  background: '#101010',
  cursor: '#ff8000',
  selectionBg: '#404040',
  red: '#cc0000',
});
const FG = [192, 192, 192];
const BG = [16, 16, 16];

function setUp(rows: number, cols: number, options: { maxTextureSize?: number } = {}) {
  const atlas = new GlyphAtlas('mono', 14, {
    devicePixelRatio: 1,
    createContext: fakeAtlasContexts().create,
    warn: () => {},
    ...options,
  });
  const host = {
    cellWidth: atlas.cellWidth,
    cellHeight: atlas.cellHeight,
    sizeCanvas: () => {},
    sizeCanvasHeight: () => {},
    ensureInstanceCapacity: () => {},
    drawGrid: () => {},
  };
  const view = new RendererView(host, rows, cols);
  const terminal = testTerminal(rows, cols);
  // The parser holds a last cluster until it knows nothing joins it; a frame shows what was written.
  const write = terminal.write.bind(terminal);
  terminal.write = (...chunks) => {
    write(...chunks);
    terminal.parser.flushPendingPrintable();
    return terminal;
  };
  const builder = new FrameBuilder();
  const palette = createPalette(theme);
  const build = (source: RenderSource = terminal.screen, cursorStyle: CursorStyle = 'block') => {
    builder.build(source, view, palette, atlas, cursorStyle);
    return builder;
  };
  return { atlas, view, terminal, screen: terminal.screen, builder, build };
}

/** One instance as named fields, colours back in 0..255. */
function instance(builder: FrameBuilder, row: number, col: number, cols: number) {
  const a = builder.instances;
  const i = (row * cols + col) * FLOATS_PER_INSTANCE;
  const colour = (k: number) => [0, 1, 2].map((c) => Math.round((a[i + k + c] as number) * 255));
  return {
    col: a[i],
    row: a[i + 1],
    top: a[i + 2],
    glyph: [a[i + 3], a[i + 4], a[i + 5], a[i + 6], a[i + 7], a[i + 8]],
    fg: colour(9),
    bg: colour(12),
    opaque: a[i + 15],
    colorGlyph: a[i + 16],
  };
}

const rectOf = (g: GlyphRect) =>
  [g.u, g.v, g.w, g.h, g.xOffset, g.drawWidth].map((n) => Math.fround(n));

function decorations(builder: FrameBuilder): number[][] {
  return Array.from({ length: builder.decorationCount }, (_, k) => {
    const d = builder.decorations.slice(k * FLOATS_PER_DECORATION, (k + 1) * FLOATS_PER_DECORATION);
    return [...d.slice(0, 4), ...d.slice(4).map((c) => Math.round(c * 255))];
  });
}

/** A source showing the screen but with other members replaced. */
function sourceOf(screen: TerminalScreen, overrides: Partial<RenderSource>): RenderSource {
  return {
    getVisibleGrid: (top, bottom) => screen.getVisibleGrid(top, bottom),
    viewportPixelOffset: screen.viewportPixelOffset,
    viewportOffset: screen.viewportOffset,
    scrollbackLength: screen.scrollbackLength,
    selection: screen.selection,
    searchMatches: screen.searchMatches,
    cursor: screen.cursor,
    cursorHidden: screen.cursorHidden,
    ...overrides,
  };
}

describe('cell instances', () => {
  it('resolve colours with bold, dim and inverse, and keep default backgrounds transparent', () => {
    const { terminal, build } = setUp(2, 6);
    terminal.write(
      '\x1b[1;31mA\x1b[0m\x1b[2mB\x1b[0m\x1b[7mC\x1b[0m\x1b[38;2;1;2;3;48;5;196mD\x1b[0m\x1b[1;2;38;5;244mE\x1b[0m\x1b[2;6H',
    );
    const b = build();
    const at = (col: number) => instance(b, 0, col, 6);
    expect(at(0)).toMatchObject({ fg: [255, 30, 30], bg: BG, opaque: 0 });
    expect(at(1)).toMatchObject({ fg: [96, 96, 96], opaque: 0 });
    expect(at(2)).toMatchObject({ fg: BG, bg: FG, opaque: 1 });
    expect(at(3)).toMatchObject({ fg: [1, 2, 3], bg: [255, 0, 0], opaque: 1 });
    // Bold brightens first (128 -> 196), then dim halves (98).
    expect(at(4)).toMatchObject({ fg: [98, 98, 98] });
    expect(at(5)).toMatchObject({ fg: FG, bg: BG, opaque: 0 });
    expect([b.instanceCount, b.rowsDrawn]).toEqual([12, 2]);
  });

  it('mark as blank only spaces on the default background, and pack the others in order', () => {
    const { terminal, build, screen } = setUp(2, 8);
    // a, a space, an inverse space, a space on red, a wide glyph (two cells), the cursor.
    terminal.write('a \x1b[7m \x1b[0m\x1b[41m \x1b[0m中\r\n  ');
    screen.selection = { startRow: 1, startCol: 0, endRow: 1, endCol: 0 };
    const b = build();
    // Row 0: the wide glyph's right half is drawn. Row 1: the selected cell, the cursor.
    // prettier-ignore
    expect(Array.from(b.blank.subarray(0, 16))).toEqual([
      0, 1, 0, 0, 0, 0, 1, 1,
      0, 1, 0, 1, 1, 1, 1, 1,
    ]);
    const { data, count } = b.drawnInstances();
    expect(count).toBe(7);
    const cells = Array.from({ length: count }, (_, k) => [
      data[k * FLOATS_PER_INSTANCE + 1],
      data[k * FLOATS_PER_INSTANCE],
    ]);
    expect(cells).toEqual([
      [0, 0],
      [0, 2],
      [0, 3],
      [0, 4],
      [0, 5],
      [1, 0],
      [1, 2],
    ]);
  });

  it('place each cell by column and row top and pick its glyph', () => {
    const { atlas, terminal, build } = setUp(3, 5);
    terminal.write('a\x1b[3mb\x1b[0m\r\n中x⌚');
    const b = build();
    expect(instance(b, 1, 2, 5)).toMatchObject({
      col: 2,
      row: 1,
      top: 30,
      glyph: rectOf(atlas.getGlyph('x')),
    });
    expect(instance(b, 0, 1, 5).glyph).toEqual(rectOf(atlas.getGlyph('b', true)));
    expect(instance(b, 1, 0, 5).glyph).toEqual(rectOf(atlas.getWideGlyphLeft('中')));
    expect(instance(b, 1, 1, 5).glyph).toEqual(rectOf(atlas.getWideGlyphRight('中')));
    // The screen stores the emoji with its presentation selector; its halves are colour glyphs.
    expect(instance(b, 1, 4, 5).glyph).toEqual(rectOf(atlas.getWideGlyphRight('⌚\uFE0F')));
    expect(instance(b, 1, 3, 5).colorGlyph).toBe(1);
    expect(instance(b, 2, 0, 5).glyph).toEqual(rectOf(atlas.getGlyph(' ')));
  });

  it('draw an operator ligature as slices across its cells', () => {
    const { atlas, terminal, build } = setUp(1, 8);
    terminal.write('a != b');
    const b = build();
    expect(instance(b, 0, 2, 8).glyph).toEqual(
      rectOf(atlas.getLigatureGlyphSlice('!=', '≠', 2, 0)),
    );
    expect(instance(b, 0, 3, 8).glyph).toEqual(
      rectOf(atlas.getLigatureGlyphSlice('!=', '≠', 2, 1)),
    );
    expect(instance(b, 0, 4, 8).glyph).toEqual(rectOf(atlas.getGlyph(' ')));
  });

  it('draw missing rows and cells as transparent blanks', () => {
    const { atlas, screen, build } = setUp(2, 4);
    const b = build(sourceOf(screen, { getVisibleGrid: () => [[], []] }));
    expect(instance(b, 1, 3, 4)).toMatchObject({
      glyph: rectOf(atlas.getGlyph(' ')),
      fg: FG,
      opaque: 0,
    });
  });

  it('build the frame again when the atlas is rebuilt halfway, so no glyph is stale', () => {
    // A 512 px atlas has room for 280 glyphs beside ASCII; 150 older ones plus 200 on screen overflow it once.
    const { atlas, terminal, build } = setUp(10, 20, { maxTextureSize: 512 });
    for (let i = 0; i < 150; i++) atlas.getGlyph(String.fromCodePoint(0x0100 + i));
    const chars = Array.from({ length: 200 }, (_, i) => String.fromCodePoint(0x1e00 + i));
    terminal.write(chars.join(''));
    const b = build();
    expect(atlas.evictionCount).toBe(1);
    chars.forEach((char, k) => {
      expect(instance(b, Math.floor(k / 20), k % 20, 20).glyph, char).toEqual(
        rectOf(atlas.getGlyph(char)),
      );
    });
    expect(atlas.evictionCount).toBe(1);
  });

  it('build the frame again when the atlas grows halfway, so cells drawn before keep their pixels', () => {
    // The atlas starts at 512 px (room for 280 one-cell glyphs beside ASCII): the first row's
    // wide, ligature, box and italic cells are written with fractions of 512 before 300 new
    // glyphs below make it grow to 1024.
    const { atlas, terminal, build } = setUp(10, 40);
    const first = '中!= ─\x1b[3mf\x1b[0m😀';
    const chars = Array.from({ length: 300 }, (_, i) => String.fromCodePoint(0x0100 + i));
    terminal.write(`${first}\r\n${chars.join('')}`);
    expect(atlas.atlasWidth).toBe(512);
    const b = build();
    expect([atlas.atlasWidth, atlas.evictionCount]).toEqual([1024, 0]);
    const expected: [number, number, GlyphRect][] = [
      [0, 0, atlas.getWideGlyphLeft('中')],
      [0, 1, atlas.getWideGlyphRight('中')],
      [0, 2, atlas.getLigatureGlyphSlice('!=', '≠', 2, 0)],
      [0, 3, atlas.getLigatureGlyphSlice('!=', '≠', 2, 1)],
      [0, 5, atlas.getGlyph('─')],
      [0, 6, atlas.getGlyph('f', true)],
      [0, 7, atlas.getWideGlyphLeft('😀')],
      [0, 8, atlas.getWideGlyphRight('😀')],
      ...chars.map((char, k): [number, number, GlyphRect] => [
        1 + Math.floor(k / 40),
        k % 40,
        atlas.getGlyph(char),
      ]),
    ];
    for (const [row, col, glyph] of expected)
      expect(instance(b, row, col, 40).glyph, `${row}:${col}`).toEqual(rectOf(glyph));
  });
});

describe('highlights', () => {
  // Five lines on a three-row screen: buffer rows 0 and 1 are scrollback, rows 2..4 are shown.
  function scrolled() {
    const setup = setUp(3, 8);
    setup.terminal.write('line0\r\nline1\r\nline2\r\nline3\r\nline4');
    return setup;
  }

  it('a selection in buffer rows, given end first, changes only the background', () => {
    const { screen, build } = scrolled();
    screen.selection = { startRow: 3, startCol: 2, endRow: 2, endCol: 5 };
    let b = build();
    const bgs = (row: number) => [0, 1, 2, 3, 4, 5, 6, 7].map((c) => instance(b, row, c, 8).opaque);
    expect(bgs(0)).toEqual([0, 0, 0, 0, 0, 1, 1, 1]);
    expect(bgs(1)).toEqual([1, 1, 1, 0, 0, 0, 0, 0]);
    expect(instance(b, 0, 5, 8)).toMatchObject({ fg: FG, bg: [64, 64, 64] });
    // Scrolled back one row, the same buffer rows are drawn one row lower.
    screen.scrollViewport(1);
    b = build();
    expect(bgs(1)).toEqual([0, 0, 0, 0, 0, 1, 1, 1]);
    expect(bgs(2)).toEqual([1, 1, 1, 0, 0, 0, 0, 0]);
  });

  it('the current search hit uses the search colours; other matches the match background', () => {
    const { screen, build } = scrolled();
    screen.selection = { startRow: 4, startCol: 0, endRow: 4, endCol: 1, kind: 'search' };
    screen.searchMatches = [
      { startRow: 2, startCol: 1, endRow: 2, endCol: 2 },
      { startRow: 4, startCol: 0, endRow: 4, endCol: 3 },
      { startRow: 0, startCol: 0, endRow: 0, endCol: 7 },
    ];
    const b = build();
    expect(instance(b, 2, 0, 8)).toMatchObject({ fg: BG, bg: [242, 141, 38], opaque: 1 });
    expect(instance(b, 2, 2, 8)).toMatchObject({ fg: FG, bg: [150, 93, 35], opaque: 1 });
    expect([0, 1, 2, 3].map((c) => instance(b, 0, c, 8).opaque)).toEqual([0, 1, 1, 0]);
  });

  it('underlines and strike-throughs become one rectangle per run of one colour', () => {
    const { terminal, build } = setUp(2, 12);
    terminal.write('\x1b[4;31mab\x1b[32mcd\x1b[0m e \x1b[9mst\x1b[0m\r\n\x1b[4;7mxy');
    const b = build();
    // x, y, width, height in device pixels; the line is round(render scale) = 2 pixels high.
    expect(decorations(b)).toEqual([
      [0, 28, 32, 2, 204, 0, 0],
      [32, 28, 32, 2, ...hex('#a3be8c')],
      [112, 12, 32, 2, ...FG],
      // Inverse underlined cells: the line takes the final foreground (the theme background).
      [0, 58, 32, 2, ...BG],
    ]);
  });
});

function hex(color: string): number[] {
  return [1, 3, 5].map((i) => Number.parseInt(color.slice(i, i + 2), 16));
}

describe('cursor', () => {
  it('a block cursor inverts its cell, both halves of a wide one', () => {
    const { terminal, build } = setUp(2, 6);
    terminal.write('ab\x1b[1;1H');
    let b = build();
    expect(instance(b, 0, 0, 6)).toMatchObject({ fg: BG, bg: FG, opaque: 1 });
    expect(instance(b, 0, 1, 6)).toMatchObject({ fg: FG, opaque: 0 });
    terminal.write('\x1b[2;3H中\x1b[2;3H');
    b = build();
    expect([
      instance(b, 1, 2, 6).opaque,
      instance(b, 1, 3, 6).opaque,
      instance(b, 1, 4, 6).opaque,
    ]).toEqual([1, 1, 0]);
  });

  it.each<[CursorStyle, number[]]>([
    ['underline', [32, 56, 16, 4, 255, 128, 0]],
    ['bar', [32, 30, 4, 30, 255, 128, 0]],
  ])('an %s cursor is a rectangle in the cursor colour', (style, rect) => {
    const { terminal, build } = setUp(2, 6);
    terminal.write('\r\nab');
    const b = build(undefined, style);
    expect(decorations(b)).toEqual([rect]);
    expect(instance(b, 1, 2, 6).opaque).toBe(0);
  });

  it.each([
    ['blinked off', (s: TerminalScreen) => (s.cursor.visible = false)],
    ['hidden by the program', (s: TerminalScreen) => (s.cursorHidden = true)],
    ['scrolled back', (s: TerminalScreen) => s.scrollViewport(1)],
  ])('is not drawn when %s', (_name, change) => {
    const { terminal, screen, build } = setUp(2, 4);
    terminal.write('1\r\n2\r\n3');
    change(screen);
    const b = build();
    expect([0, 1].flatMap((r) => [0, 1, 2, 3].map((c) => instance(b, r, c, 4).opaque))).toEqual([
      0, 0, 0, 0, 0, 0, 0, 0,
    ]);
  });
});

describe('smooth scrolling', () => {
  it('draws one extra row above, moves rows by the fraction, keeps sticky rows in place', () => {
    const { view, terminal, screen, build } = setUp(3, 4);
    terminal.write('a\r\nb\r\nc\r\nd\r\n\x1b[4msta');
    expect(screen.scrollViewportPixels(7.5, 15)).toBe(true);
    const b = build(
      sourceOf(screen, { stickyBottomRows: 1, viewportPixelOffset: screen.viewportPixelOffset }),
    );
    expect([b.rowsDrawn, view.visualFractionPx, view.visualOverscanTopRows]).toEqual([4, 7.5, 1]);
    // Extra row at -15 CSS, then rows 0 and 1 moved down by 7.5; the sticky status row stays at 30.
    expect([0, 1, 2, 3].map((r) => instance(b, r, 0, 4).top)).toEqual([-15, 15, 45, 60]);
    expect(decorations(b)).toEqual([[0, 88, 48, 2, ...FG]]);
    // The cursor is not drawn while a fraction is shown.
    expect([0, 1, 2, 3].every((r) => instance(b, r, 3, 4).opaque === 0)).toBe(true);
  });

  it('uses the view’s custom row tops and overscan height', () => {
    const { view, terminal, screen, build } = setUp(3, 2);
    terminal.write('a\r\nb\r\nc\r\nd');
    view.setRowHeights([15, 30, 15]);
    view.setOverscanTopRowHeight(30);
    screen.scrollViewportPixels(5, 15);
    const b = build();
    expect([0, 1, 2, 3].map((r) => instance(b, r, 0, 2).top)).toEqual([-50, 10, 40, 100]);
  });
});
