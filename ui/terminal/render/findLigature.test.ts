import { describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import { findLigature } from './findLigature';

/** The first screen row after writing `text` (escape sequences allowed). */
function row(text: string) {
  return testTerminal(1, 24).write(text).screen.getVisibleGrid()[0] ?? [];
}

/** Every ligature found scanning a row left to right the way a frame does. */
function scan(text: string): string[] {
  const cells = row(text);
  const found: string[] = [];
  for (let col = 0; col < cells.length; col++) {
    const ligature = findLigature(cells, col);
    if (ligature) {
      found.push(`${col}:${ligature.replacement}`);
      col += ligature.span - 1;
    }
  }
  return found;
}

describe('findLigature', () => {
  it.each([
    ['a != b', ['2:≠']],
    ['x!==y', ['1:≢']],
    ['a === b', ['2:≣']],
    ['a<=>b', ['1:⇔']],
    ['a <= b >= c', ['2:≤', '7:≥']],
    ['f => x -> y <- z', ['2:⇒', '7:→', '12:←']],
    ['a ->> b', ['2:↠']],
    ['x <<= 1; y >>= 2', ['2:⋘', '11:⋙']],
    ['a == b', []],
    ['====', []],
    ['<-->', []],
    ['a --> b', []],
    ['x ==> y', []],
  ])('%j draws %j', (text, expected) => {
    expect(scan(text)).toEqual(expected);
  });

  it('gives the sequence, replacement and span', () => {
    expect(findLigature(row('!=='), 0)).toEqual({ sequence: '!==', replacement: '≢', span: 3 });
  });

  it('needs the same colours and attributes in every cell of the span', () => {
    expect(scan('a \x1b[31m!\x1b[32m=\x1b[0m b')).toEqual([]);
    expect(scan('a !\x1b[1m=\x1b[0m b')).toEqual([]);
    expect(scan('a \x1b]8;;http://x\x07!\x1b]8;;\x07= b')).toEqual([]);
    expect(scan('a \x1b[1;31m!=\x1b[0m b')).toEqual(['2:≠']);
  });

  it('does not run past the end of the row or start on a missing cell', () => {
    const cells = row('abc').slice(0, 3);
    expect(findLigature([...cells.slice(0, 2), ...row('!')].slice(0, 3), 2)).toBeNull();
    expect(findLigature(cells, 7)).toBeNull();
    expect(findLigature(cells, -1)).toBeNull();
  });
});
