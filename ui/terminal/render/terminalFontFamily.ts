// The terminal's font chain: the installed family the settings name first, then the bundled
// variable families (JetBrains Mono first), then the platform's monospace face. Canvas text
// does not wait for web fonts, so the faces are loaded before an atlas measures them.

/** Families bundled with the interface (see assets/styles.css), in order of preference. */
export const BUNDLED_TERMINAL_FONTS = [
  'JetBrains Mono Variable',
  'Fira Code Variable',
  'Cascadia Code Variable',
] as const;

function quoted(name: string): string {
  return `"${name.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

/** A CSS font-family list for the terminal, with `installed` (from the settings) first when given. */
export function terminalFontFamily(installed?: string | null): string {
  const names: string[] = [];
  for (const name of [installed?.trim() ?? '', ...BUNDLED_TERMINAL_FONTS]) {
    if (name !== '' && !names.includes(name)) names.push(name);
  }
  return `${names.map(quoted).join(', ')}, monospace`;
}

/**
 * Loads the upright and italic faces of a font-family list at a size, so that the atlas
 * measures and draws the real font rather than a fallback. `sample` picks the subsets loaded.
 */
export async function loadTerminalFonts(
  fontFamily: string,
  fontSize: number,
  sample = 'Mg|0aZ',
): Promise<void> {
  if (typeof document === 'undefined' || !('fonts' in document)) return;
  await Promise.all([
    document.fonts.load(`${fontSize}px ${fontFamily}`, sample),
    document.fonts.load(`italic ${fontSize}px ${fontFamily}`, sample),
  ]);
}
