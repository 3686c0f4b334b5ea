// How a styled run of an agent's output is drawn: terminal cell colours resolved against the
// theme's palette, with the bold, dim and inverse renditions.
import type { CSSProperties } from 'react';
import type { CellColor } from '../../terminal/core/Cell';
import type { OutputRun } from '../agentStore';

export type Rgb = readonly [number, number, number];

export interface RunPalette {
  foreground: Rgb;
  background: Rgb;
  /** The sixteen ANSI colours: the eight normal ones, then their bright forms. */
  ansi: readonly Rgb[];
}

const ANSI_NAMES = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
const capital = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);
export const ANSI_THEME_KEYS = [
  ...ANSI_NAMES,
  ...ANSI_NAMES.map((name) => `bright${capital(name)}`),
];

function parseHex(text: string | undefined): Rgb {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text ?? '');
  if (!match) return [0, 0, 0];
  return [
    parseInt(match[1] ?? '0', 16),
    parseInt(match[2] ?? '0', 16),
    parseInt(match[3] ?? '0', 16),
  ];
}

/** The palette of a theme whose colours are "#" and six hexadecimal digits. */
export function paletteOf(theme: Readonly<Record<string, string>>): RunPalette {
  return {
    foreground: parseHex(theme.foreground),
    background: parseHex(theme.background),
    ansi: ANSI_THEME_KEYS.map((key) => parseHex(theme[key])),
  };
}

/** The 6×6×6 cube's levels: 0, then 95 to 255 in steps of 40. */
const cubeLevel = (level: number) => (level === 0 ? 0 : 55 + 40 * level);

export function resolveColor(color: CellColor, palette: RunPalette, isForeground: boolean): Rgb {
  if (color.type === 'rgb') return [color.r, color.g, color.b];
  if (color.type === 'default') return isForeground ? palette.foreground : palette.background;
  const index = color.index;
  if (index < 16) return palette.ansi[index] ?? palette.foreground;
  if (index < 232) {
    const j = index - 16;
    return [cubeLevel(Math.floor(j / 36)), cubeLevel(Math.floor((j % 36) / 6)), cubeLevel(j % 6)];
  }
  const grey = 8 + 10 * (index - 232);
  return [grey, grey, grey];
}

const css = ([r, g, b]: Rgb) => `rgb(${r}, ${g}, ${b})`;

export function runStyle(run: OutputRun, palette: RunPalette): CSSProperties {
  let text = resolveColor(run.fg, palette, true);
  if (run.attrs.bold)
    text = text.map((c) => Math.min(255, Math.round(c * 1.3 + 30))) as unknown as Rgb;
  if (run.attrs.dim) text = text.map((c) => Math.round(c * 0.5)) as unknown as Rgb;
  let back = resolveColor(run.bg, palette, false);
  if (run.attrs.inverse) [text, back] = [back, text];
  const decorations = [
    ...(run.attrs.underline ? ['underline'] : []),
    ...(run.attrs.strikethrough ? ['line-through'] : []),
  ];
  return {
    color: css(text),
    ...(run.bg.type !== 'default' || run.attrs.inverse ? { background: css(back) } : {}),
    ...(run.attrs.bold ? { fontWeight: 'bold' } : {}),
    ...(run.attrs.italic ? { fontStyle: 'italic' } : {}),
    ...(decorations.length > 0 ? { textDecoration: decorations.join(' ') } : {}),
  };
}
