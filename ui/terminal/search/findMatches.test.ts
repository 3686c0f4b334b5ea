import { describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import { findMatches, offsetShowing, type SearchableScreen } from './findMatches';

function screen(...rows: string[]): SearchableScreen {
  return testTerminal(4, 40).write(rows.join('\r\n')).screen;
}

const cols = (ms: { startCol: number; endCol: number; absRow: number }[]) =>
  ms.map((m) => [m.absRow, m.startCol, m.endCol]);

describe('findMatches', () => {
  const cases: [string, string[], string, boolean, number[][]][] = [
    [
      'plain ignores case',
      ['an error', 'ERROR and Error'],
      'Error',
      false,
      [
        [0, 3, 7],
        [1, 0, 4],
        [1, 10, 14],
      ],
    ],
    [
      'regex',
      ['err and error'],
      'err(or)?',
      true,
      [
        [0, 0, 2],
        [0, 8, 12],
      ],
    ],
    [
      'invalid regex is plain',
      ['f(x) (y'],
      '(',
      true,
      [
        [0, 1, 1],
        [0, 5, 5],
      ],
    ],
    [
      'no overlap',
      ['aaaa'],
      'aa',
      false,
      [
        [0, 0, 1],
        [0, 2, 3],
      ],
    ],
    ['after emoji', ['🎉x👍🏽 hit'], 'hit', false, [[0, 6, 8]]],
    ['wide character', ['ab漢字c'], '字', false, [[0, 4, 5]]],
    ['blank query', ['anything'], '  ', false, []],
  ];
  it.each(cases)('%s', (_name, rows, query, regex, expected) => {
    const screens = new Map([['p1', screen(...rows)]]);
    expect(cols(findMatches(['p1'], screens, query, regex))).toEqual(expected);
  });

  it('searches the scrollback and panes in target order, skipping panes without a screen', () => {
    const first = testTerminal(2, 20);
    for (let i = 0; i < 6; i++) first.write(`line ${i}\r\n`);
    const screens = new Map([
      ['a', first.screen],
      ['b', screen('line x')],
    ]);
    const found = findMatches(['b', 'gone', 'a'], screens, 'line 1', false);
    expect(found).toEqual([{ targetId: 'a', absRow: 1, startCol: 0, endCol: 5 }]);
    expect(findMatches(['b', 'a'], screens, 'line', false).map((m) => m.targetId)).toEqual([
      'b',
      'a',
      'a',
      'a',
      'a',
      'a',
      'a',
    ]);
  });

  it('scrolls a match into the middle of the screen', () => {
    // 300 rows back in a pane of 24 rows: 12 rows below the top.
    const scrollback = 1000;
    const absRow = scrollback - 300;
    const offset = offsetShowing(absRow, scrollback, 24);
    expect(absRow - (scrollback - offset)).toBe(12);
    expect(offsetShowing(scrollback + 3, scrollback, 24)).toBe(0);
    expect(offsetShowing(2, scrollback, 24)).toBe(scrollback);
  });
});
