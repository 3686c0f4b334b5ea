import { describe, expect, it } from 'vitest';
import { splitGraphemes } from './graphemes';

describe('Hangul syllables and jamo', () => {
  // Syllables are looked up a block at a time, without the platform's properties: whether a
  // vowel jamo joins depends on the syllable having a final consonant (LV or LVT).
  it('segment every syllable followed by a vowel, a final and a leading jamo as the platform does', () => {
    const platform = new Intl.Segmenter('en', { granularity: 'grapheme' });
    const wrong: string[] = [];
    for (let cp = 0xac00; cp <= 0xd7a3; cp++)
      for (const text of [
        String.fromCodePoint(cp, 0x1161),
        String.fromCodePoint(cp, 0x11a8),
        String.fromCodePoint(0x1100, cp),
      ]) {
        const expected = Array.from(platform.segment(text), (s) => s.segment);
        if (splitGraphemes(text).join('|') !== expected.join('|')) wrong.push(text);
      }
    expect(wrong).toEqual([]);
  });
});
