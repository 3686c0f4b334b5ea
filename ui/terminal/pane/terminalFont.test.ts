import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS } from '../../settings/defaults';
import { terminalFontFamily } from '../render/terminalFontFamily';
import { terminalFontOf } from './terminalFont';

describe('terminalFontOf', () => {
  // settings.json is edited by hand: whatever it holds, the renderer gets a usable font.
  it.each([
    ['a size in range', { fontFamily: 'Iosevka', fontSize: 15 }, 'Iosevka', 15],
    ['a size above the range', { fontFamily: 'Iosevka', fontSize: 400 }, 'Iosevka', 24],
    ['a size below the range', { fontFamily: 'Iosevka', fontSize: 2 }, 'Iosevka', 10],
    [
      'no number',
      { fontFamily: 'Iosevka', fontSize: '15' as unknown as number },
      'Iosevka',
      DEFAULT_SETTINGS.fontSize,
    ],
    [
      'not finite',
      { fontFamily: 'Iosevka', fontSize: Number.NaN },
      'Iosevka',
      DEFAULT_SETTINGS.fontSize,
    ],
    ['a blank family', { fontFamily: '  ', fontSize: 13 }, terminalFontFamily(), 13],
    ['a family with spaces around it', { fontFamily: ' Iosevka ', fontSize: 13 }, 'Iosevka', 13],
  ])('%s', (_, settings, family, size) => {
    expect(terminalFontOf(settings)).toEqual({ family, size });
  });
});
