// The window's chrome and page colours, made from the theme's own colours.

export const lightThemeId = 'pendra-light';
const lightChrome = '#f2ebdd';

/**
 * "#rrggbb" as rgba() with `alpha`, each channel darkened by the factor `darken` (0 leaves it as
 * it is). A colour in another form is returned unchanged.
 */
export function toRgba(color: string, alpha: number, darken = 0): string {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (match === null) return color;
  const channel = (hex: string) => Math.round(parseInt(hex, 16) * (1 - darken));
  return `rgba(${channel(match[1]!)}, ${channel(match[2]!)}, ${channel(match[3]!)}, ${alpha})`;
}

export interface ChromeColors {
  /** Behind the tab bar and around the pane area. */
  readonly chrome: string;
  /** The page and the pane area's own background. */
  readonly page: string;
}

/**
 * The chrome and page colours. Where the window has a translucent background (the Mac), they
 * are see-through so the desktop shows through; elsewhere the window is opaque and the same
 * colours are laid over the theme's background, which would otherwise become a white blur.
 */
export function chromeColors(
  themeId: string,
  theme: { titleBar: string; background: string },
  translucentWindow: boolean,
): ChromeColors {
  if (themeId === lightThemeId) return { chrome: lightChrome, page: lightChrome };
  if (translucentWindow)
    return { chrome: toRgba(theme.titleBar, 0.62, 0.5), page: toRgba(theme.background, 0.3) };
  return { chrome: over(theme.titleBar, 0.62, 0.5, theme.background), page: theme.background };
}

/** `color` darkened by `darken` at `alpha` over the opaque `base`, as one opaque colour. */
function over(color: string, alpha: number, darken: number, base: string): string {
  const top = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  const bottom = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(base);
  if (top === null || bottom === null) return color;
  const mix = (i: number) =>
    Math.round(
      parseInt(top[i]!, 16) * (1 - darken) * alpha + parseInt(bottom[i]!, 16) * (1 - alpha),
    );
  return `rgb(${mix(1)}, ${mix(2)}, ${mix(3)})`;
}
