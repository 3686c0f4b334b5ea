import { describe, expect, it } from 'vitest';
import { ShelfPacker } from './ShelfPacker';

/** Places and commits each slot in turn; null where one did not fit. */
function pack(width: number, height: number, slots: [number, number][]) {
  const packer = new ShelfPacker(width, height);
  return slots.map(([w, h]) => {
    const place = packer.place(w, h);
    if (place) packer.commit(place.x, place.y, w, h);
    return place && [place.x, place.y];
  });
}

describe('ShelfPacker', () => {
  it.each<[string, [number, number][], ([number, number] | null)[]]>([
    [
      'fills a shelf left to right',
      [
        [30, 10],
        [30, 12],
        [40, 10],
      ],
      [
        [0, 0],
        [30, 0],
        [60, 0],
      ],
    ],
    [
      'starts a shelf below the tallest slot of the last one',
      [
        [60, 10],
        [30, 14],
        [20, 8],
      ],
      [
        [0, 0],
        [60, 0],
        [0, 14],
      ],
    ],
    [
      'gives no place below the bottom',
      [
        [100, 20],
        [100, 20],
        [100, 20],
        [10, 1],
      ],
      [[0, 0], [0, 20], null, null],
    ],
    [
      'gives no place to a slot wider than the atlas',
      [
        [101, 1],
        [10, 10],
      ],
      [null, [0, 0]],
    ],
  ])('%s', (_name, slots, expected) => {
    expect(pack(100, 40, slots)).toEqual(expected);
  });

  it('after a growth goes on to the right of every shelf and starts new ones below', () => {
    const packer = new ShelfPacker(100, 40);
    const put = (w: number, h: number) => {
      const place = packer.place(w, h);
      if (place) packer.commit(place.x, place.y, w, h);
      return place && [place.x, place.y];
    };
    // Shelf 0 (14 tall) ends at 90; shelf 1 is the current one, at 14.
    expect([put(60, 10), put(30, 14), put(20, 8), put(50, 8)]).toEqual([
      [0, 0],
      [60, 0],
      [0, 14],
      [20, 14],
    ]);
    expect(put(40, 20)).toBeNull();
    packer.grow(200, 80);
    expect([packer.width, packer.height]).toEqual([200, 80]);
    expect([
      // Shelf 0 takes what is no taller than itself, in the room that opened at its right.
      put(30, 14),
      // Too tall for shelf 0: the current shelf goes on (and becomes 20 tall).
      put(30, 20),
      // Neither shelf has 150 left: a new shelf below the current one.
      put(150, 10),
      put(70, 6),
      // Shelf 1 was closed after the growth: it gets no slot until the next one.
      put(80, 20),
    ]).toEqual([
      [90, 0],
      [70, 14],
      [0, 34],
      [120, 0],
      [0, 44],
    ]);
    expect(() => packer.grow(100, 100)).toThrow(
      'Shelf packer: cannot shrink from 200 x 80 to 100 x 100',
    );
  });

  it('starts over after a reset', () => {
    const packer = new ShelfPacker(100, 40);
    packer.commit(0, 0, 90, 30);
    expect(packer.place(20, 20)).toBeNull();
    packer.reset();
    expect(packer.place(20, 20)).toEqual({ x: 0, y: 0 });
  });
});
