import { describe, expect, it } from 'vitest';
import { fontFamilyLabel, systemFontValue } from './FontFamilyPicker';
import { readDurationText } from './SettingsWindow';

describe('the duration field', () => {
  it.each([
    ['3', 3],
    ['0.5', 0.5],
    ['', 0],
    ['   ', 0],
    ['-1', 2],
    ['soon', 2],
    ['Infinity', 2],
  ])('reads %j as %d', (text, seconds) => {
    expect(readDurationText(text)).toBe(seconds);
  });
});

describe('the font family trigger', () => {
  it.each([
    ["'Fira Code', 'Fira Code Variable', 'Menlo', monospace", 'Fira Code'],
    [systemFontValue('DejaVu Sans Mono'), 'DejaVu Sans Mono'],
    ["'Iosevka Term', monospace", 'Iosevka Term'],
    ['Iosevka, monospace', 'Iosevka, monospace'],
  ])('shows %s as %s', (value, label) => {
    expect(fontFamilyLabel(value)).toBe(label);
  });

  it('escapes a double quote in a system family', () => {
    expect(systemFontValue('Odd "Name"')).toBe('"Odd \\"Name\\"", ui-monospace, monospace');
  });
});
