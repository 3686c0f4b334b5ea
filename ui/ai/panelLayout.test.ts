import { describe, expect, it } from 'vitest';
import { draggedPanelSize, easedScrollTop, followsContent } from './panelLayout';

describe('draggedPanelSize', () => {
  it.each([
    ['right', 380, -100, 0, 480],
    ['right', 380, 300, 0, 240],
    ['left', 380, 100, 50, 480],
    ['left', 380, 900, 0, 700],
    ['bottom', 260, 40, -60, 320],
    ['bottom', 260, 0, 300, 150],
    ['bottom', 260, 0, -900, 500],
  ] as const)('at the %s, %d moved by (%d, %d) becomes %d', (position, start, dx, dy, size) => {
    expect(draggedPanelSize(position, start, dx, dy)).toBe(size);
  });
});

describe('followsContent', () => {
  // range = scrollHeight - clientHeight = 1000
  it.each([
    [1000, true],
    [921, true], // 79 px away
    [851, true], // 149 px: more than 80 px but within 15 % of the range
    [840, false], // 160 px: more than both
  ])('at %d of 1000 it follows: %s', (scrollTop, follows) => {
    expect(followsContent({ scrollTop, scrollHeight: 1400, clientHeight: 400 })).toBe(follows);
  });

  it('eases a fifth of the way and lands on the bottom', () => {
    expect(easedScrollTop(0, 500)).toBe(100);
    let top = 0;
    for (let frame = 0; frame < 60 && top !== 500; frame += 1) top = easedScrollTop(top, 500);
    expect(top).toBe(500);
  });
});
