import { describe, expect, it } from 'vitest';
import { dividerDragSizes, type DividerDragStart } from './dividerDrag';

const whole = { left: 0, top: 0, width: 100, height: 100 };
const start = (fields: Partial<DividerDragStart>): DividerDragStart => ({
  direction: 'vertical',
  index: 1,
  sizes: [50, 50],
  parentRect: whole,
  startPx: 500,
  ...fields,
});

describe('dividerDragSizes', () => {
  it.each([
    // [what, start, pointer, layer width, layer height, expected]
    ['a move right grows the left child', start({}), 600, 1000, 800, [60, 40]],
    ['a move left shrinks it', start({}), 300, 1000, 800, [30, 70]],
    ['stopping at the minimum is allowed', start({}), 100, 1000, 800, [10, 90]],
    ['a move past the minimum is ignored', start({}), -100, 1000, 800, undefined],
    [
      'the second divider of three changes only the children beside it',
      start({ index: 2, sizes: [30, 40, 30] }),
      600,
      1000,
      800,
      [30, 50, 20],
    ],
    [
      'a horizontal split measures vertical travel against its own height',
      start({ direction: 'horizontal', parentRect: { left: 50, top: 0, width: 50, height: 50 } }),
      540,
      1000,
      800,
      [60, 40],
    ],
    [
      'a nested split measures against its share of the layer',
      start({ parentRect: { left: 50, top: 0, width: 50, height: 100 } }),
      600,
      1000,
      800,
      [70, 30],
    ],
    ['a split without extent ignores the move', start({}), 600, 0, 800, undefined],
  ] as const)('%s', (_what, from, pointer, width, height, expected) => {
    expect(dividerDragSizes(from, pointer, width, height)).toEqual(expected);
  });

  it('computes every move from the copy taken at the press, so moves do not drift', () => {
    const from = start({ sizes: [33.3, 66.7] });
    let last: number[] | undefined;
    for (const x of [510, 520, 530, 540, 500]) last = dividerDragSizes(from, x, 1000, 800);
    expect(last).toEqual([33.3, 66.7]);
  });

  it('drag 60 % of the width left from [50, 50]: the last accepted move stands at 10', () => {
    // The view keeps the last accepted sizes when a move is ignored.
    let sizes: number[] = [50, 50];
    for (let x = 500; x >= -100; x -= 25)
      sizes = dividerDragSizes(start({}), x, 1000, 800) ?? sizes;
    expect(sizes).toEqual([10, 90]);
  });
});
