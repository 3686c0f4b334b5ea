import { describe, expect, it } from 'vitest';
import { contextMenuPosition } from './PaneContextMenu';

describe('context menu position', () => {
  it.each([
    ['where the pointer is', [100, 80], { left: 100, top: 80 }],
    ['shifted in near the bottom-right corner', [950, 630], { left: 960 - 196, top: 640 - 140 }],
    ['never off the top-left of a tiny window', [50, 50, 120, 100], { left: 0, top: 0 }],
  ] as const)('%s', (_name, [x, y, width = 960, height = 640], expected) => {
    expect(contextMenuPosition(x, y, width, height)).toEqual(expected);
  });
});
