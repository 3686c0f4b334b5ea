import { describe, expect, it } from 'vitest';
import { chromeColors, toRgba } from './chromeColors';
import { remotePasteText } from './remotePaste';

describe('toRgba', () => {
  it.each([
    ['#ff8000', 1, 0, 'rgba(255, 128, 0, 1)'],
    ['#ff8000', 0.62, 0.5, 'rgba(128, 64, 0, 0.62)'],
    ['#FFFFFF', 0.3, 0, 'rgba(255, 255, 255, 0.3)'],
    ['red', 0.5, 0, 'red'],
  ])('%s at %d darkened %d is %s', (color, alpha, darken, expected) => {
    expect(toRgba(color, alpha, darken)).toBe(expected);
  });

  it('uses the fixed chrome colour for the light theme', () => {
    expect(
      chromeColors('pendra-light', { titleBar: '#000000', background: '#000000' }, true),
    ).toEqual({
      chrome: '#f2ebdd',
      page: '#f2ebdd',
    });
  });
});

describe('chromeColors', () => {
  const theme = { titleBar: '#ff8000', background: '#102030' };
  it('is see-through on a translucent window', () => {
    expect(chromeColors('dark', theme, true)).toEqual({
      chrome: 'rgba(128, 64, 0, 0.62)',
      page: 'rgba(16, 32, 48, 0.3)',
    });
  });
  it('lays the same colours over the background on an opaque window', () => {
    // 128 × 0.62 + 16 × 0.38 = 85.4; 64 × 0.62 + 32 × 0.38 = 51.84; 0 + 48 × 0.38 = 18.24
    expect(chromeColors('dark', theme, false)).toEqual({
      chrome: 'rgb(85, 52, 18)',
      page: '#102030',
    });
  });
});

describe('remote paste', () => {
  it.each([
    ['/home/me/a.txt', '/home/me/a.txt'],
    ['/tmp/my file', "'/tmp/my file'"],
    ["/tmp/it's", "'/tmp/it'\\''s'"],
    ['/tmp/$(rm -rf ~)', "'/tmp/$(rm -rf ~)'"],
    // Unquoted, the shell would turn a leading tilde into the home folder.
    ['~/notes.txt', "'~/notes.txt'"],
  ])('quotes %s as %s', (path, quoted) => {
    expect(remotePasteText({ tabId: 't', paths: [path] })?.text).toBe(`${quoted} `);
  });

  it('keeps the non-empty text paths, joined and followed by one blank', () => {
    expect(remotePasteText({ tabId: 't', paths: ['/a', '', 7, '/b c'] })).toEqual({
      tabId: 't',
      text: "/a '/b c' ",
    });
    expect(remotePasteText({ tabId: 't', paths: '/a' })).toBeUndefined();
    expect(remotePasteText({ paths: ['/a'] })).toBeUndefined();
    expect(remotePasteText({ tabId: 't', paths: [''] })).toBeUndefined();
  });
});
