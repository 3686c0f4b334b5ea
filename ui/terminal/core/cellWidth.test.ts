import { describe, expect, it } from 'vitest';
import {
  addEmojiPresentation,
  cellWidth,
  classFromRanges,
  clusterInfo,
  codePointWidth,
  isEmoji,
  isEmojiPresentation,
} from './cellWidth';

describe('cellWidth', () => {
  it.each([
    ['letter', 'a', 1],
    ['letter with combining acute', 'a\u0301', 1],
    ['combining acute alone', '\u0301', 0],
    ['empty text', '', 1],
    ['CJK ideograph', '\u4E2D', 2],
    ['fullwidth A', '\uFF21', 2],
    ['emoji in the wide plane', '\u{1F600}', 2],
    ['emoji-presentation watch', '\u231A', 2],
    ['text-default heart', '\u2764', 1],
    ['heart with VS16', '\u2764\uFE0F', 2],
    ['zero width joiner alone', '\u200D', 0],
    ['VS16 alone', '\uFE0F', 0],
    ['ZWJ family', '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}', 2],
    ['Hangul jamo L+V', '\u1100\u1161', 2],
    ['box drawing', '\u2500', 1],
  ])('%s', (_name, text, width) => {
    expect(cellWidth(text)).toBe(width);
  });
});

describe('look-ups filled a block at a time', () => {
  it('measure every code point as searching the ranges does', () => {
    const wrong: string[] = [];
    for (let cp = 0; cp <= 0x10ffff; cp++) {
      const value = classFromRanges(cp);
      const got = [
        codePointWidth(cp),
        isEmojiPresentation(cp),
        isEmoji(String.fromCodePoint(cp, 0xfe0f)),
      ];
      const expected = [(value & 3) - 1, (value & 4) !== 0, (value & 12) !== 0];
      if (got.join() !== expected.join()) wrong.push(cp.toString(16));
    }
    expect(wrong).toEqual([]);
  });
});

describe('emoji rules', () => {
  it.each([
    ['\u231A', true],
    ['\u2764', false],
    ['\u2764\uFE0F', true],
    ['\u{1F600}', false],
    ['', false],
  ])('isEmoji(%j) is %s', (text, expected) => {
    expect(isEmoji(text)).toBe(expected);
  });

  it.each([
    ['\u231A', '\u231A\uFE0F'],
    ['\u2764', '\u2764'],
    ['\u{1F600}', '\u{1F600}'],
    ['\u231A\uFE0F', '\u231A\uFE0F'],
    ['\u231Aa', '\u231Aa'],
  ])('addEmojiPresentation(%j)', (text, expected) => {
    expect(addEmojiPresentation(text)).toBe(expected);
  });
});

describe('clusterInfo', () => {
  // The screen measures clusters from their code points; it must agree with the text rules.
  it.each([
    'a\u0301',
    '\u0301',
    '\u4E2D\u0301',
    '\u231A\uFE0F',
    '\u2764\uFE0F',
    '\u2764\u0301',
    '\u{1F468}\u200D\u{1F469}',
    '\u{1F44D}\u{1F3FD}',
    '\u0915\u094D\u0937',
    '1\uFE0F\u20E3',
    '\u200D\uFE0F',
  ])('agrees with cellWidth and isEmoji for %j', (text) => {
    const cps = Array.from(text, (ch) => ch.codePointAt(0) as number);
    expect(clusterInfo(cps, 0, cps.length)).toBe(cellWidth(text) | (isEmoji(text) ? 4 : 0));
  });
});
