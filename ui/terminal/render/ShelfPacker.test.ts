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

  it('starts over after a reset', () => {
    const packer = new ShelfPacker(100, 40);
    packer.commit(0, 0, 90, 30);
    expect(packer.place(20, 20)).toBeNull();
    packer.reset();
    expect(packer.place(20, 20)).toEqual({ x: 0, y: 0 });
  });
});
