import { describe, expect, it } from 'vitest';
import type { CellColor } from '../core/Cell';
import { resolveTheme } from '../../settings/themes';
import { createPalette, pack, resolveColor, unpack } from './RendererPalette';

const theme = resolveTheme('custom', {
  foreground: '#c0c0c0',
  background: '#101010',
  cursor: '#ff8000',
  selectionBg: '#404040',
  red: '#cc0000',
});
const palette = createPalette(theme);

describe('createPalette', () => {
  it('mixes the search colours from the theme', () => {
    // cursor x 0.8 + foreground x 0.2, and selection x 0.55 + cursor x 0.45, rounded per channel.
    expect(palette.searchSelectionBg).toEqual([242, 141, 38]);
    expect(palette.searchMatchBg).toEqual([150, 93, 35]);
    expect(palette.searchSelectionFg).toEqual([16, 16, 16]);
  });

  it.each<[string, CellColor, number]>([
    ['the default', { type: 'default' }, 0x123456],
    ['a theme colour', { type: 'indexed', index: 1 }, 0xcc0000],
    ['the first cube colour', { type: 'indexed', index: 16 }, 0x000000],
    ['the pure red of the cube', { type: 'indexed', index: 196 }, 0xff0000],
    [
      'a mixed cube colour',
      { type: 'indexed', index: 16 + 36 * 1 + 6 * 2 + 3 },
      pack([95, 135, 175]),
    ],
    ['the first grey', { type: 'indexed', index: 232 }, 0x080808],
    ['a middle grey', { type: 'indexed', index: 244 }, 0x808080],
    ['an index outside the table', { type: 'indexed', index: 300 }, 0x123456],
    ['an rgb colour', { type: 'rgb', r: 1, g: 2, b: 3 }, 0x010203],
  ])('resolves %s', (_name, color, expected) => {
    expect(unpack(resolveColor(color, 0x123456, palette.table))).toEqual(unpack(expected));
  });
});
