import { describe, expect, it } from 'vitest';
import {
  clampSidebarWidth,
  dragHasStarted,
  dropPosition,
  dropSlot,
  slideOffset,
  type TabExtent,
} from './tabDrag';

/** Three tabs 100 pixels wide with a gap of 2: midpoints at 50, 152, 254. */
const three: TabExtent[] = [0, 102, 204].map((start) => ({ start, size: 100 }));

describe('tab drag', () => {
  it.each([
    [0, 3, false],
    [0, 4, true],
    [10, 6, true],
  ])('from %i to %i the drag has started: %s', (from, to, started) => {
    expect(dragHasStarted(from, to)).toBe(started);
  });

  it.each([
    // [pointer, previous slot, slot]
    [55, 0, 0], // past the first midpoint by less than 6: stays
    [57, 0, 1],
    [159, 0, 2],
    [261, 0, 3],
    [260, 0, 2],
    [150, 2, 2], // going back: still within 6 of the midpoint
    [145, 2, 1],
    [-50, 3, 0],
  ])('a pointer at %i moving from slot %i gives slot %i', (pointer, previous, slot) => {
    expect(dropSlot(three, pointer, previous)).toBe(slot);
  });

  it.each([
    // [from, slot, final position]
    [0, 0, undefined],
    [0, 1, undefined],
    [0, 3, 2],
    [0, 2, 1],
    [2, 0, 0],
    [2, 2, undefined],
    [2, 3, undefined],
  ])('a tab at %i dropped into slot %i ends at %s', (from, slot, position) => {
    expect(dropPosition(from, slot)).toBe(position);
  });

  it('dragging the first of three beyond the third midpoint plus 6 reorders (0, 2)', () => {
    let slot = 0;
    for (const x of [20, 60, 120, 170, 230, 262]) slot = dropSlot(three, x, slot);
    expect(dropPosition(0, slot)).toBe(2);
  });

  it('slides the tabs between the dragged one and the slot by one tab size', () => {
    expect([0, 1, 2].map((i) => slideOffset(i, 0, 3, 102))).toEqual([0, -102, -102]);
    expect([0, 1, 2].map((i) => slideOffset(i, 2, 0, 102))).toEqual([102, 102, 0]);
    expect([0, 1, 2].map((i) => slideOffset(i, 1, 2, 102))).toEqual([0, 0, 0]);
  });
});

describe('sidebar width', () => {
  it.each([
    [100, 140],
    [140, 140],
    [300, 300],
    [420, 420],
    [900, 420],
    [Number.NaN, 180],
  ])('%d shows as %d', (stored, shown) => {
    expect(clampSidebarWidth(stored)).toBe(shown);
  });
});
