import { describe, expect, it } from 'vitest';
import {
  charAtColumn,
  charColumns,
  codePointCount,
  columnOfChar,
  fitStatusTexts,
  lineColumns,
  wordBoundsAt,
} from './lineMetrics';

const cp = (char: string) => char.codePointAt(0) as number;

describe('charColumns', () => {
  it.each([
    ['a tab at column 0 reaches the first stop', '\t', 0, 4],
    ['a tab at column 2 takes the rest of its stop', '\t', 2, 2],
    ['a tab at column 3 takes one column', '\t', 3, 1],
    ['a tab on a stop takes a whole stop', '\t', 8, 4],
    ['a letter', 'a', 5, 1],
    ['a CJK character', '中', 0, 2],
    ['a fullwidth letter', 'Ａ', 0, 2],
    ['an emoji of the wide set', '😀', 0, 2],
    ['an emoji of the presentation list', '⌚', 0, 2],
    ['a combining acute still takes one column of its own', '\u0301', 0, 1],
    ['a zero-width joiner still takes one column', '\u200d', 0, 1],
  ])('%s', (_name, char, column, expected) => {
    expect(charColumns(cp(char), column, 4)).toBe(expected);
  });
});

describe('columnOfChar', () => {
  it.each([
    ['start of the text', 'abc', 0, 0],
    ['inside plain text', 'abc', 2, 2],
    ['past the end is the full width', 'a\tb', 99, 5],
    ['after a tab at column 2', 'ab\tc', 3, 4],
    ['after a wide character', '中a', 1, 2],
    ['after an astral emoji (one code point, two UTF-16 units)', '😀b', 1, 2],
    ['after a letter and its combining mark', 'e\u0301x', 2, 2],
  ])('%s', (_name, text, index, expected) => {
    expect(columnOfChar(text, index, 4)).toBe(expected);
  });
});

describe('charAtColumn', () => {
  it.each([
    ['a column at or below 0 is index 0', 'abc', -3, 0],
    ['the left half of a letter', 'abc', 1, 1],
    // The tab spans columns 1 to 3; column 3 lies in its right half.
    ['the right half of a tab', 'a\tb', 3, 2],
    ['the left half of a tab', 'a\tb', 1, 1],
    ['the left column of a wide character', '中a', 0, 0],
    ['the right column of a wide character', '中a', 1, 1],
    ['past the end is the character count', 'a😀', 10, 2],
  ])('%s', (_name, text, column, expected) => {
    expect(charAtColumn(text, column, 4)).toBe(expected);
  });
});

describe('lineColumns and codePointCount', () => {
  it.each([
    ['empty', '', 0, 0],
    ['plain', 'hello', 5, 5],
    ['tabs', '\tx\t', 8, 3],
    ['wide and astral', '中😀a', 5, 3],
    ['combining marks count as characters', 'e\u0301', 2, 2],
    ['a lone surrogate is one code point', '\ud800x', 2, 2],
  ])('%s', (_name, text, width, count) => {
    expect(lineColumns(text, 4)).toBe(width);
    expect(codePointCount(text)).toBe(count);
  });
});

describe('wordBoundsAt', () => {
  it.each([
    ['empty text', '', 0, 0, 0],
    ['the dot after foo gives the word before it', 'foo.bar', 3, 0, 3],
    ['inside bar', 'foo.bar', 5, 4, 7],
    ['the space right after a', 'a  b', 1, 0, 1],
    ['the second space is the run of spaces', 'a  b', 2, 1, 3],
    ['past the end is the last word', 'foo bar', 42, 4, 7],
    ['underscore and dollar are word characters', 'x $a_b9 y', 3, 2, 7],
    ['letters of other scripts', 'да нет', 4, 3, 6],
    ['a run of equal punctuation', 'a==b', 2, 1, 3],
    ['astral characters count once', '😀😀 ab', 4, 3, 5],
  ])('%s', (_name, text, index, start, end) => {
    expect(wordBoundsAt(text, index)).toEqual({ start, end });
  });
});

describe('fitStatusTexts', () => {
  // Narrow panes ran the two texts together: "noteLn 2, Col 11", "proj4 items".
  it.each([
    ['both fit with room to spare', 'notes.txt', 'Ln 2', 20, ' notes.txt     Ln 2 '],
    ['exactly the gap between them', 'proj', '4 items', 15, ' proj  4 items '],
    ['the left text is cut first', 'notes.txt', 'Ln 2, Col 11', 20, ' not…  Ln 2, Col 11 '],
    ['one cell short of the gap', 'project', '4 items', 17, ' proje…  4 items '],
    ['too narrow for the right text: both share', 'project', 'Ln 2, Col 11', 12, ' pro…  Ln … '],
    ['no left text, too narrow', '', 'Ln 2, Col 11', 8, ' Ln 2,… '],
  ])('%s', (_name, left, right, cols, expected) => {
    const fitted = fitStatusTexts(left, right, cols);
    const row = Array.from({ length: cols }, () => ' ');
    Array.from(fitted.left).forEach((c, i) => (row[1 + i] = c));
    Array.from(fitted.right).forEach((c, i) => (row[fitted.rightStart + i] = c));
    expect(row.join('')).toBe(expected);
  });
});
