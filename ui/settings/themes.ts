// Colour themes: the nine built-in themes and the user's custom theme, each resolved to a
// ThemeRecord of a display name and 25 colours. The terminal renderer derives its palette from
// the terminal colours; the app shell's tab bar uses the chrome colours.

/** The 25 colour fields in the order the settings window edits them. */
export const THEME_COLOR_KEYS = [
  'background',
  'foreground',
  'cursor',
  'selectionBg',
  'titleBar',
  'titleBarText',
  'tabActive',
  'tabInactive',
  'tabHover',
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
] as const;

export type ThemeColorKey = (typeof THEME_COLOR_KEYS)[number];

/** A display name and 25 colours, each '#' followed by six hexadecimal digits. */
export type ThemeRecord = { name: string } & Record<ThemeColorKey, string>;

export const BUILT_IN_THEME_IDS = [
  'pendra',
  'pendra-light',
  'okabe-ito-dark',
  'catppuccin-mocha',
  'dracula',
  'tokyo-night',
  'nord',
  'solarized-dark',
  'one-dark',
] as const;

export type BuiltInThemeId = (typeof BUILT_IN_THEME_IDS)[number];

export const CUSTOM_THEME_ID = 'custom';

// One row per field, one column per theme in the order of BUILT_IN_THEME_IDS.
// prettier-ignore
const THEME_TABLE: Readonly<Record<'name' | ThemeColorKey, readonly string[]>> = {
  name: ['Pendra', 'Pendra Light', 'Okabe-Ito Dark', 'Catppuccin Mocha', 'Dracula', 'Tokyo Night', 'Nord', 'Solarized Dark', 'One Dark'],
  background: ['#251c1a', '#fff6e5', '#111820', '#1e1e2e', '#282a36', '#1a1b26', '#2e3440', '#002b36', '#282c34'],
  foreground: ['#e7e0d8', '#171717', '#e6edf3', '#cdd6f4', '#f8f8f2', '#a9b1d6', '#d8dee9', '#839496', '#abb2bf'],
  cursor: ['#f59e0b', '#2563eb', '#e69f00', '#f5e0dc', '#f8f8f2', '#c0caf5', '#d8dee9', '#839496', '#528bff'],
  selectionBg: ['#44403c', '#ece2cf', '#314155', '#585b70', '#44475a', '#33467c', '#434c5e', '#073642', '#3e4451'],
  titleBar: ['#171412', '#f8f1e2', '#0b1118', '#181825', '#21222c', '#16161e', '#272c36', '#00252e', '#21252b'],
  titleBarText: ['#e7e0d8', '#171717', '#e6edf3', '#cdd6f4', '#f8f8f2', '#a9b1d6', '#d8dee9', '#839496', '#abb2bf'],
  tabActive: ['#1c1917', '#fff9f0', '#17212b', '#1e1e2e', '#282a36', '#1a1b26', '#2e3440', '#002b36', '#282c34'],
  tabInactive: ['#171412', '#f8f1e2', '#0b1118', '#181825', '#21222c', '#16161e', '#272c36', '#00252e', '#21252b'],
  tabHover: ['#292524', '#efe7d6', '#223142', '#313244', '#44475a', '#292e42', '#3b4252', '#073642', '#2c313a'],
  black: ['#292524', '#262626', '#26323f', '#45475a', '#21222c', '#15161e', '#3b4252', '#073642', '#545862'],
  red: ['#ef6461', '#b91c1c', '#d55e00', '#f38ba8', '#ff5555', '#f7768e', '#bf616a', '#dc322f', '#e06c75'],
  green: ['#a3be8c', '#15803d', '#009e73', '#a6e3a1', '#50fa7b', '#9ece6a', '#a3be8c', '#859900', '#98c379'],
  yellow: ['#f5a623', '#a16207', '#f0e442', '#f9e2af', '#f1fa8c', '#e0af68', '#ebcb8b', '#b58900', '#e5c07b'],
  blue: ['#7daea3', '#1d4ed8', '#0072b2', '#89b4fa', '#bd93f9', '#7aa2f7', '#81a1c1', '#268bd2', '#61afef'],
  magenta: ['#d3869b', '#a21caf', '#cc79a7', '#f5c2e7', '#ff79c6', '#bb9af7', '#b48ead', '#d33682', '#c678dd'],
  cyan: ['#89b482', '#0f766e', '#56b4e9', '#94e2d5', '#8be9fd', '#7dcfff', '#88c0d0', '#2aa198', '#56b6c2'],
  white: ['#d4be98', '#f5f5f5', '#d8dee9', '#bac2de', '#f8f8f2', '#a9b1d6', '#e5e9f0', '#eee8d5', '#abb2bf'],
  brightBlack: ['#44403c', '#737373', '#51606f', '#585b70', '#6272a4', '#414868', '#4c566a', '#586e75', '#545862'],
  brightRed: ['#f47067', '#dc2626', '#e69f00', '#f38ba8', '#ff6e6e', '#f7768e', '#bf616a', '#cb4b16', '#e06c75'],
  brightGreen: ['#b8cc7a', '#16a34a', '#21b58a', '#a6e3a1', '#69ff94', '#9ece6a', '#a3be8c', '#586e75', '#98c379'],
  brightYellow: ['#fbbf24', '#ca8a04', '#fff176', '#f9e2af', '#ffffa5', '#e0af68', '#ebcb8b', '#657b83', '#e5c07b'],
  brightBlue: ['#8fbcbb', '#2563eb', '#56b4e9', '#89b4fa', '#d6acff', '#7aa2f7', '#81a1c1', '#839496', '#61afef'],
  brightMagenta: ['#e0a1b2', '#c026d3', '#d99bc1', '#f5c2e7', '#ff92df', '#bb9af7', '#b48ead', '#6c71c4', '#c678dd'],
  brightCyan: ['#9dc6a5', '#0d9488', '#8bd3f7', '#94e2d5', '#a4ffff', '#7dcfff', '#8fbcbb', '#93a1a1', '#56b6c2'],
  brightWhite: ['#f5f0eb', '#ffffff', '#ffffff', '#a6adc8', '#ffffff', '#c0caf5', '#eceff4', '#fdf6e3', '#c8ccd4'],
};

function themeAt(column: number): ThemeRecord {
  const record = { name: THEME_TABLE.name[column] as string } as ThemeRecord;
  for (const key of THEME_COLOR_KEYS) record[key] = THEME_TABLE[key][column] as string;
  return Object.freeze(record);
}

/** The built-in themes by id, in the order lists of themes show them. */
export const BUILT_IN_THEMES: Readonly<Record<BuiltInThemeId, ThemeRecord>> = Object.freeze(
  Object.fromEntries(BUILT_IN_THEME_IDS.map((id, column) => [id, themeAt(column)])) as Record<
    BuiltInThemeId,
    ThemeRecord
  >,
);

/** The custom theme until the user changes it: the Pendra colours named "Custom". */
export const DEFAULT_CUSTOM_THEME: ThemeRecord = Object.freeze({
  ...BUILT_IN_THEMES.pendra,
  name: 'Custom',
});

const COLOR_PATTERN = /^#[0-9a-fA-F]{6}$/;

/** True for '#' followed by exactly six hexadecimal digits (either case). */
export function isThemeColor(value: unknown): value is string {
  return typeof value === 'string' && COLOR_PATTERN.test(value);
}

function isBuiltInThemeId(id: string): id is BuiltInThemeId {
  return Object.prototype.hasOwnProperty.call(BUILT_IN_THEMES, id);
}

/**
 * The complete theme for a theme id. `custom` overlays the custom theme's colours on the
 * default custom theme; an unknown id (one from a later release, say) gives the Pendra theme.
 * A custom colour that is not '#' and six hexadecimal digits (a hand-edited settings file)
 * keeps the default colour, so one bad value never breaks the whole theme.
 */
export function resolveTheme(id: string, custom?: Partial<ThemeRecord> | null): ThemeRecord {
  if (id === CUSTOM_THEME_ID) {
    const record: ThemeRecord = { ...DEFAULT_CUSTOM_THEME };
    for (const key of THEME_COLOR_KEYS) {
      const value: unknown = custom?.[key];
      if (isThemeColor(value)) record[key] = value;
    }
    return record;
  }
  return isBuiltInThemeId(id) ? BUILT_IN_THEMES[id] : BUILT_IN_THEMES.pendra;
}

export type Rgb = readonly [number, number, number];

/** Red, green and blue (0..255) of a colour '#rrggbb' (the '#' may be left out). */
export function hexToRgb(color: string): Rgb {
  const digits = color.startsWith('#') ? color.slice(1) : color;
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) {
    throw new Error(`Invalid colour "${color}": expected # followed by six hexadecimal digits`);
  }
  return [
    Number.parseInt(digits.slice(0, 2), 16),
    Number.parseInt(digits.slice(2, 4), 16),
    Number.parseInt(digits.slice(4, 6), 16),
  ];
}

/** The 16 ANSI colours in ANSI order (black first, brightWhite last). */
export const ANSI_COLOR_KEYS = THEME_COLOR_KEYS.slice(9) as readonly ThemeColorKey[];

export function themeAnsiColors(theme: ThemeRecord): Rgb[] {
  return ANSI_COLOR_KEYS.map((key) => hexToRgb(theme[key]));
}
