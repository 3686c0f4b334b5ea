// The colours a frame uses, derived from a theme: the theme's terminal colours, the search
// highlight colours mixed from them, and the 256-colour table (16 theme colours, the 6x6x6
// cube, 24 greys). Colours are packed as 0xRRGGBB integers so a frame resolves a cell's
// colours without allocating.

import type { CellColor } from '../core/Cell';
import { hexToRgb, themeAnsiColors, type Rgb, type ThemeRecord } from '../../settings/themes';

export interface RendererPalette {
  fg: Rgb;
  bg: Rgb;
  cursor: Rgb;
  selectionBg: Rgb;
  searchSelectionBg: Rgb;
  searchSelectionFg: Rgb;
  searchMatchBg: Rgb;
  /** The 16 ANSI colours, black first. */
  ansi: Rgb[];
  /** All 256 indexed colours, packed. */
  table: Uint32Array;
  /** The same colours packed: foreground, background, cursor, selection, search colours. */
  packed: {
    fg: number;
    bg: number;
    cursor: number;
    selectionBg: number;
    searchSelectionBg: number;
    searchSelectionFg: number;
    searchMatchBg: number;
  };
}

export function pack([r, g, b]: Rgb): number {
  return (r << 16) | (g << 8) | b;
}

export function unpack(color: number): Rgb {
  return [(color >>> 16) & 0xff, (color >>> 8) & 0xff, color & 0xff];
}

function mix(a: Rgb, wa: number, b: Rgb, wb: number): Rgb {
  return [
    Math.round(a[0] * wa + b[0] * wb),
    Math.round(a[1] * wa + b[1] * wb),
    Math.round(a[2] * wa + b[2] * wb),
  ];
}

/** Levels of the 6x6x6 colour cube: 0, then 95 to 255 in steps of 40. */
function cubeLevel(k: number): number {
  return k === 0 ? 0 : 55 + 40 * k;
}

export function createPalette(theme: ThemeRecord): RendererPalette {
  const fg = hexToRgb(theme.foreground);
  const bg = hexToRgb(theme.background);
  const cursor = hexToRgb(theme.cursor);
  const selectionBg = hexToRgb(theme.selectionBg);
  const ansi = themeAnsiColors(theme);
  const searchSelectionBg = mix(cursor, 0.8, fg, 0.2);
  const searchMatchBg = mix(selectionBg, 0.55, cursor, 0.45);
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    if (i < 16) table[i] = pack(ansi[i] as Rgb);
    else if (i < 232) {
      const n = i - 16;
      table[i] = pack([
        cubeLevel(Math.floor(n / 36)),
        cubeLevel(Math.floor(n / 6) % 6),
        cubeLevel(n % 6),
      ]);
    } else {
      const grey = 8 + 10 * (i - 232);
      table[i] = pack([grey, grey, grey]);
    }
  }
  return {
    fg,
    bg,
    cursor,
    selectionBg,
    searchSelectionBg,
    searchSelectionFg: bg,
    searchMatchBg,
    ansi,
    table,
    packed: {
      fg: pack(fg),
      bg: pack(bg),
      cursor: pack(cursor),
      selectionBg: pack(selectionBg),
      searchSelectionBg: pack(searchSelectionBg),
      searchSelectionFg: pack(bg),
      searchMatchBg: pack(searchMatchBg),
    },
  };
}

/** A cell colour as packed RGB; `fallback` for the default colour (and an index outside the table). */
export function resolveColor(color: CellColor, fallback: number, table: Uint32Array): number {
  switch (color.type) {
    case 'default':
      return fallback;
    case 'indexed':
      return table[color.index] ?? fallback;
    case 'rgb':
      return ((color.r & 0xff) << 16) | ((color.g & 0xff) << 8) | (color.b & 0xff);
  }
}
