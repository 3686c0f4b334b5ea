import { describe, expect, it } from 'vitest';
import { terminalFontFamily } from './terminalFontFamily';

const BUNDLED =
  '"JetBrains Mono Variable", "Fira Code Variable", "Cascadia Code Variable", monospace';

describe('terminalFontFamily', () => {
  it.each([
    ['no installed family', undefined, BUNDLED],
    ['an empty setting', '  ', BUNDLED],
    ['an installed family first', 'Iosevka Term', `"Iosevka Term", ${BUNDLED}`],
    [
      'a bundled family named again',
      'Fira Code Variable',
      `"Fira Code Variable", "JetBrains Mono Variable", "Cascadia Code Variable", monospace`,
    ],
    ['quotes and backslashes escaped', 'My "Odd" \\ Font', `"My \\"Odd\\" \\\\ Font", ${BUNDLED}`],
  ])('%s', (_name, installed, expected) => {
    expect(terminalFontFamily(installed)).toBe(expected);
  });
});
