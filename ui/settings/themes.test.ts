import { describe, expect, it } from 'vitest';
import {
  BUILT_IN_THEMES,
  BUILT_IN_THEME_IDS,
  DEFAULT_CUSTOM_THEME,
  THEME_COLOR_KEYS,
  hexToRgb,
  resolveTheme,
  themeAnsiColors,
} from './themes';

describe('built-in themes', () => {
  it('are nine complete records in list order, every colour in lower-case #rrggbb', () => {
    expect(Object.keys(BUILT_IN_THEMES)).toEqual([...BUILT_IN_THEME_IDS]);
    expect(THEME_COLOR_KEYS).toHaveLength(25);
    for (const theme of Object.values(BUILT_IN_THEMES)) {
      expect(Object.keys(theme).sort()).toEqual(['name', ...THEME_COLOR_KEYS].sort());
      for (const key of THEME_COLOR_KEYS) expect(theme[key]).toMatch(/^#[0-9a-f]{6}$/);
    }
  });

  it('keep their columns apart (spot checks across the table)', () => {
    expect(BUILT_IN_THEMES.nord.background).toBe('#2e3440');
    expect(BUILT_IN_THEMES['solarized-dark'].brightMagenta).toBe('#6c71c4');
    expect(BUILT_IN_THEMES['one-dark'].cursor).toBe('#528bff');
    expect(BUILT_IN_THEMES['pendra-light'].name).toBe('Pendra Light');
  });
});

describe('resolveTheme', () => {
  it.each([
    [
      'a built-in id ignores the custom theme',
      'nord',
      { background: '#000000' },
      BUILT_IN_THEMES.nord,
    ],
    ['an unknown id gives pendra', 'from-a-later-release', null, BUILT_IN_THEMES.pendra],
    ['the empty id gives pendra', '', undefined, BUILT_IN_THEMES.pendra],
    ['an inherited property name is not a theme id', 'toString', null, BUILT_IN_THEMES.pendra],
    [
      'custom without a custom theme is the default custom theme',
      'custom',
      undefined,
      DEFAULT_CUSTOM_THEME,
    ],
  ])('%s', (_name, id, custom, expected) => {
    expect(resolveTheme(id, custom)).toEqual(expected);
  });

  it('overlays the custom colours on the pendra colours and names the result Custom', () => {
    const theme = resolveTheme('custom', { name: 'Mine', background: '#ABCDEF' });
    expect(theme).toEqual({ ...BUILT_IN_THEMES.pendra, name: 'Custom', background: '#ABCDEF' });
  });

  it('keeps the default colour where a custom colour is malformed', () => {
    const custom = { red: 'red', green: '#12345', blue: 42, cyan: '#0000001', white: '#00ff00' };
    const theme = resolveTheme('custom', custom as never);
    expect([theme.red, theme.green, theme.blue, theme.cyan, theme.white]).toEqual([
      DEFAULT_CUSTOM_THEME.red,
      DEFAULT_CUSTOM_THEME.green,
      DEFAULT_CUSTOM_THEME.blue,
      DEFAULT_CUSTOM_THEME.cyan,
      '#00ff00',
    ]);
  });
});

describe('colours', () => {
  it('hexToRgb reads either case, with or without #', () => {
    expect(hexToRgb('#251c1a')).toEqual([37, 28, 26]);
    expect(hexToRgb('FFa000')).toEqual([255, 160, 0]);
  });

  it.each(['', '#fff', '#12345g', 'rgb(1,2,3)', '#1234567'])(
    'hexToRgb refuses %j with a clear error',
    (text) => {
      expect(() => hexToRgb(text)).toThrow(
        `Invalid colour "${text}": expected # followed by six hexadecimal digits`,
      );
    },
  );

  it('themeAnsiColors gives the 16 colours in ANSI order', () => {
    const colors = themeAnsiColors(BUILT_IN_THEMES.dracula);
    expect(colors).toHaveLength(16);
    expect(colors[0]).toEqual(hexToRgb('#21222c'));
    expect(colors[1]).toEqual(hexToRgb('#ff5555'));
    expect(colors[8]).toEqual(hexToRgb('#6272a4'));
    expect(colors[15]).toEqual([255, 255, 255]);
  });
});
