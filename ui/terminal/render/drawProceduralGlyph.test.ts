import { describe, expect, it } from 'vitest';
import {
  drawProceduralGlyph,
  isProceduralCodePoint,
  proceduralGlyphShapes,
  type GlyphShape,
} from './drawProceduralGlyph';

// Coverage of a cell sampled at pixel centres, for the filled shapes (strokes are checked by
// their end points instead). 0 is empty, 1 full; shades give their alpha.
function raster(codePoint: number, w: number, h: number): number[][] {
  const shapes = proceduralGlyphShapes(codePoint, 0, 0, w, h) as GlyphShape[];
  const grid = Array.from({ length: h }, () => new Array<number>(w).fill(0));
  for (let py = 0; py < h; py++) {
    for (let px = 0; px < w; px++) {
      const [x, y] = [px + 0.5, py + 0.5];
      for (const s of shapes) {
        let inside = false;
        if (s.kind === 'rect') inside = x >= s.x && x < s.x + s.w && y >= s.y && y < s.y + s.h;
        if (s.kind === 'dot') inside = (x - s.cx) ** 2 + (y - s.cy) ** 2 <= s.r ** 2;
        if (s.kind === 'triangle') {
          const [x0, y0, x1, y1, x2, y2] = s.points;
          const side = (ax: number, ay: number, bx: number, by: number) =>
            (bx - ax) * (y - ay) - (by - ay) * (x - ax);
          const d = [side(x0, y0, x1, y1), side(x1, y1, x2, y2), side(x2, y2, x0, y0)];
          inside = d.every((v) => v >= 0) || d.every((v) => v <= 0);
        }
        if (inside)
          (grid[py] as number[])[px] = Math.max(
            (grid[py] as number[])[px] as number,
            s.kind === 'rect' ? s.alpha : 1,
          );
      }
    }
  }
  return grid;
}

const column = (g: number[][], x: number) => g.map((row) => row[x] as number);
const inked = (line: number[]) => line.flatMap((v, i) => (v > 0 ? [i] : []));
const runs = (line: number[]) =>
  inked(line).filter((i, k, all) => k === 0 || all[k - 1] !== i - 1).length;

// An even and an odd cell, so that half-pixel centres are exercised.
const CELLS: [number, number][] = [
  [16, 34],
  [17, 35],
  [9, 19],
];

describe('drawn ranges', () => {
  it.each([
    [0x24ff, false],
    [0x2500, true],
    [0x257f, true],
    [0x2580, true],
    [0x259f, true],
    [0x25a0, false],
    [0x27ff, false],
    [0x2800, true],
    [0x28ff, true],
    [0xe0af, false],
    [0xe0b0, true],
    [0xe0b3, true],
    [0xe0b4, false],
  ])('U+%s in range: %s', (cp, expected) => {
    expect(isProceduralCodePoint(cp)).toBe(expected);
    expect(proceduralGlyphShapes(cp, 0, 0, 16, 34) === null).toBe(!expected);
  });

  it.each(CELLS)('every drawn character stays inside a %ix%i cell and draws something', (w, h) => {
    const all = [
      ...Array.from({ length: 0x80 }, (_, i) => 0x2500 + i),
      ...Array.from({ length: 0x20 }, (_, i) => 0x2580 + i),
      0x2801,
      0x28ff,
      0xe0b0,
      0xe0b1,
      0xe0b2,
      0xe0b3,
    ];
    for (const cp of all) {
      const shapes = proceduralGlyphShapes(cp, 100, 200, w, h) as GlyphShape[];
      expect(shapes.length, `U+${cp.toString(16)}`).toBeGreaterThan(0);
      for (const s of shapes) {
        const [xs, ys] =
          s.kind === 'rect'
            ? [
                [s.x, s.x + s.w],
                [s.y, s.y + s.h],
              ]
            : s.kind === 'dot'
              ? [
                  [s.cx - s.r, s.cx + s.r],
                  [s.cy - s.r, s.cy + s.r],
                ]
              : [s.points.filter((_, i) => i % 2 === 0), s.points.filter((_, i) => i % 2 === 1)];
        for (const x of xs) expect(x, `U+${cp.toString(16)} x`).toBeGreaterThanOrEqual(100);
        for (const x of xs) expect(x, `U+${cp.toString(16)} x`).toBeLessThanOrEqual(100 + w);
        for (const y of ys) expect(y, `U+${cp.toString(16)} y`).toBeGreaterThanOrEqual(200);
        for (const y of ys) expect(y, `U+${cp.toString(16)} y`).toBeLessThanOrEqual(200 + h);
        if (s.kind === 'rect')
          expect(s.w > 0 && s.h > 0, `U+${cp.toString(16)} empty rect`).toBe(true);
      }
    }
  });
});

describe.each(CELLS)('box drawing joins in a %ix%i cell', (w, h) => {
  const top = (cp: number) => inked(raster(cp, w, h)[0] as number[]);
  const bottom = (cp: number) => inked(raster(cp, w, h)[h - 1] as number[]);
  const left = (cp: number) => inked(column(raster(cp, w, h), 0));
  const right = (cp: number) => inked(column(raster(cp, w, h), w - 1));

  it('a vertical line runs unbroken from edge to edge, so stacked cells form one line', () => {
    const g = raster(0x2502, w, h);
    expect(g.every((row) => runs(row) === 1)).toBe(true);
    expect(top(0x2502)).toEqual(bottom(0x2502));
  });

  it('a light cross meets the light lines on all four sides', () => {
    expect(top(0x253c)).toEqual(bottom(0x2502));
    expect(bottom(0x253c)).toEqual(top(0x2502));
    expect(left(0x253c)).toEqual(right(0x2500));
    expect(right(0x253c)).toEqual(left(0x2500));
    const centre = raster(0x253c, w, h)[Math.floor(h / 2)] as number[];
    expect(runs(centre)).toBe(1);
  });

  it('heavy arms are thicker than light ones and centred on the same line', () => {
    const light = top(0x2502);
    const heavy = top(0x2503);
    expect(heavy.length).toBeGreaterThan(light.length);
    expect(heavy[0] as number).toBeLessThanOrEqual(light[0] as number);
    expect(heavy.at(-1) as number).toBeGreaterThanOrEqual(light.at(-1) as number);
    // U+250D is down light and right heavy.
    expect(bottom(0x250d)).toEqual(light);
    expect(right(0x250d)).toEqual(right(0x2501));
  });

  it('a double horizontal meets a double cross with both lines and no gap', () => {
    expect(right(0x2550)).toEqual(left(0x256c));
    expect(left(0x2550)).toEqual(right(0x256c));
    expect(runs(column(raster(0x2550, w, h), w - 1))).toBe(2);
    expect(bottom(0x256c)).toEqual(top(0x2551));
    expect(runs(raster(0x2551, w, h)[0] as number[])).toBe(2);
  });

  it('dashed lines are drawn as the solid line of the same weight', () => {
    expect(raster(0x2504, w, h)).toEqual(raster(0x2500, w, h));
    expect(raster(0x254f, w, h)).toEqual(raster(0x2503, w, h));
  });

  it('half lines end at the centre and are not extended', () => {
    const g = raster(0x2574, w, h);
    expect(left(0x2574)).toEqual(right(0x2500));
    expect(right(0x2574)).toEqual([]);
    expect(inked(g.find((row) => runs(row) > 0) as number[]).at(-1)).toBe(Math.round(w / 2) - 1);
  });
});

describe('curves and diagonals', () => {
  it('rounded corners start and end on the centre lines of the straight lines', () => {
    const [corner] = proceduralGlyphShapes(0x256d, 0, 0, 16, 34) as GlyphShape[];
    expect(corner).toMatchObject({ kind: 'curve', width: 1 });
    const [x0, y0, qx, qy, x1, y1] = (corner as { points: readonly number[] }).points;
    const vertical = top(0x2502, 16, 34);
    expect([x0, y0]).toEqual([(vertical[0] as number) + 0.5, 34]);
    expect([x1, qx, qy]).toEqual([16, x0, y1]);
  });

  it('U+2573 is both diagonals', () => {
    const lines = proceduralGlyphShapes(0x2573, 0, 0, 16, 34) as GlyphShape[];
    expect(lines.map((l) => (l as { points: readonly number[] }).points)).toEqual([
      [0, 34, 16, 0],
      [0, 0, 16, 34],
    ]);
  });
});

function top(cp: number, w: number, h: number): number[] {
  return inked(raster(cp, w, h)[0] as number[]);
}

describe('block elements', () => {
  it.each(CELLS)('U+2588 fills a %ix%i cell exactly; the halves and eighths tile it', (w, h) => {
    const full = raster(0x2588, w, h);
    expect(full.flat().every((v) => v === 1)).toBe(true);
    const sum = (a: number[][], b: number[][]) =>
      a.map((row, y) => row.map((v, x) => v + ((b[y] as number[])[x] as number)));
    expect(sum(raster(0x2580, w, h), raster(0x2584, w, h))).toEqual(full);
    expect(sum(raster(0x258c, w, h), raster(0x2590, w, h))).toEqual(full);
    expect(sum(raster(0x2598, w, h), raster(0x259f, w, h))).toEqual(full);
    expect(sum(raster(0x259a, w, h), raster(0x259e, w, h))).toEqual(full);
  });

  it('lower and left eighths grow with the fraction', () => {
    const covered = (cp: number) =>
      raster(cp, 16, 32)
        .flat()
        .filter((v) => v > 0).length;
    expect([0x2581, 0x2584, 0x2587].map(covered)).toEqual([64, 256, 448]);
    expect([0x258f, 0x258c, 0x2589].map(covered)).toEqual([64, 256, 448]);
    expect(column(raster(0x2595, 16, 32), 15).every((v) => v === 1)).toBe(true);
    expect(inked(raster(0x2594, 16, 32).map((row) => row[0] as number))).toEqual([0, 1, 2, 3]);
  });

  it('the shades cover the whole cell uniformly at a quarter, half and three quarters', () => {
    for (const [cp, alpha] of [
      [0x2591, 0.25],
      [0x2592, 0.5],
      [0x2593, 0.75],
    ] as const) {
      expect(new Set(raster(cp, 9, 19).flat())).toEqual(new Set([alpha]));
    }
  });
});

describe('braille and powerline', () => {
  it('braille bits select dots in the standard numbering', () => {
    expect(proceduralGlyphShapes(0x28ff, 0, 0, 16, 34)).toHaveLength(8);
    const dot = (cp: number) =>
      (proceduralGlyphShapes(cp, 0, 0, 20, 40) as { cx: number; cy: number }[]).map((d) => [
        d.cx,
        d.cy,
      ]);
    expect(dot(0x2801)).toEqual([[6, 6]]); // dot 1: top left
    expect(dot(0x2808)).toEqual([[14, 6]]); // dot 4: top right
    expect(dot(0x2840)).toEqual([[6, 34]]); // dot 7: bottom left
    expect(dot(0x2880)).toEqual([[14, 34]]); // dot 8: bottom right
  });

  it('U+E0B0 fills the half of the cell between the left edge and the middle of the right edge', () => {
    const g = raster(0xe0b0, 16, 34);
    const share = g.flat().filter((v) => v > 0).length / (16 * 34);
    expect(share).toBeGreaterThan(0.45);
    expect(share).toBeLessThan(0.55);
    expect([
      (g[17] as number[])[15],
      (g[17] as number[])[0],
      (g[0] as number[])[15],
      (g[33] as number[])[15],
    ]).toEqual([1, 1, 0, 0]);
    const mirrored = raster(0xe0b2, 16, 34);
    expect(mirrored.map((row) => [...row].reverse())).toEqual(g);
  });
});

describe('drawProceduralGlyph', () => {
  it('paints the shapes in white and refuses other characters', () => {
    const calls: string[] = [];
    const ctx = new Proxy({} as Record<string, unknown>, {
      get: (target, name: string) =>
        name in target
          ? target[name]
          : (...args: unknown[]) => calls.push(`${name}(${args.join(',')})`),
      set: (target, name: string, value) => {
        target[name] = value;
        calls.push(`${name}=${value}`);
        return true;
      },
    });
    expect(drawProceduralGlyph(ctx as never, 0x41, 0, 0, 16, 34)).toBe(false);
    expect(calls).toEqual([]);
    expect(drawProceduralGlyph(ctx as never, 0x2588, 4, 8, 16, 34)).toBe(true);
    expect(calls).toEqual(['fillStyle=#ffffff', 'fillRect(4,8,16,34)']);
  });
});
