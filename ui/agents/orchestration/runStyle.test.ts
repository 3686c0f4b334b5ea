import { describe, expect, it } from 'vitest';
import {
  DEFAULT_ATTRS,
  DEFAULT_COLOR,
  type CellAttrs,
  type CellColor,
} from '../../terminal/core/Cell';
import type { OutputRun } from '../agentStore';
import { paletteOf, resolveColor, runStyle } from './runStyle';

const palette = paletteOf({
  foreground: '#c0c0c0',
  background: '#101010',
  red: '#cc0000',
  brightBlue: '#5c5cff',
});
const indexed = (index: number): CellColor => ({ type: 'indexed', index });

describe('colours', () => {
  it.each([
    ['cube red', 196, [255, 0, 0]],
    ['cube first', 16, [0, 0, 0]],
    ['cube mixed', 16 + 36 * 1 + 6 * 2 + 3, [95, 135, 175]],
    ['grey ramp start', 232, [8, 8, 8]],
    ['grey ramp middle', 244, [128, 128, 128]],
    ['grey ramp end', 255, [238, 238, 238]],
    ['ansi red', 1, [204, 0, 0]],
    ['ansi bright blue', 12, [92, 92, 255]],
  ])('%s (%d)', (_, index, rgb) => {
    expect(resolveColor(indexed(index), palette, true)).toEqual(rgb);
  });
});

const run = (
  fields: Partial<Omit<OutputRun, 'attrs'>> & { attrs?: Partial<CellAttrs> },
): OutputRun => ({
  text: 'x',
  fg: DEFAULT_COLOR,
  bg: DEFAULT_COLOR,
  ...fields,
  attrs: { ...DEFAULT_ATTRS, ...fields.attrs },
});

describe('run style', () => {
  it('brightens a bold foreground, never the background, and draws a default background only inverted', () => {
    expect(runStyle(run({ attrs: { bold: true } }), palette)).toEqual({
      color: 'rgb(255, 255, 255)',
      fontWeight: 'bold',
    });
    expect(runStyle(run({ bg: indexed(1), attrs: { bold: true } }), palette).background).toBe(
      'rgb(204, 0, 0)',
    );
    expect(runStyle(run({ attrs: { inverse: true } }), palette)).toEqual({
      color: 'rgb(16, 16, 16)',
      background: 'rgb(192, 192, 192)',
    });
  });

  it('dims after brightening and combines the decorations', () => {
    expect(
      runStyle(run({ attrs: { dim: true, underline: true, strikethrough: true } }), palette),
    ).toEqual({ color: 'rgb(96, 96, 96)', textDecoration: 'underline line-through' });
  });
});
