import { describe, expect, it } from 'vitest';
import { classifyMarkdownRows, inlinePieces, markdownRowHeight } from './classifyMarkdownRows';

const kinds = (rows: string[]) => classifyMarkdownRows(rows).map((d) => d?.kind ?? null);

describe('classifyMarkdownRows', () => {
  const cases: [string, string[], (string | null)[]][] = [
    [
      'headings',
      ['# One', '## Two', '###### Six', '####### no', '#no'],
      ['h1', 'h2', 'h6', null, null],
    ],
    ['rules', ['---', '* * *', '___ ', '--', '-*-'], ['hr', 'hr', 'hr', null, null]],
    [
      'fenced code with a blank line',
      ['```ts', 'let a', '', 'b', '```', 'after'],
      ['code-fence', 'code-block', null, 'code-block', 'code-fence', null],
    ],
    ['a rule under a table row is a rule', ['| a | b |', '---'], [null, 'hr']],
    [
      'table',
      ['| a | b |', '|---|---|', '| 1 | 2 | 3 |', 'end'],
      ['table-header', 'table-sep', 'table-row', null],
    ],
    [
      'inline',
      ['2 * 3 * 4', 'an *italic* word', 'some **bold**', 'run `ls`'],
      [null, 'inline', 'inline', 'inline'],
    ],
    ['a fence that scrolled away', ['code line', '```'], [null, 'code-fence']],
  ];
  it.each(cases)('%s', (_name, rows, expected) => expect(kinds(rows)).toEqual(expected));

  it('keeps the language of a block', () => {
    const d = classifyMarkdownRows(['```rust', 'fn main() {}', '```']);
    expect(d.map((x) => x?.lang)).toEqual(['rust', 'rust', undefined]);
  });
});

describe('row layout', () => {
  it('makes headings taller by their scale', () => {
    expect(markdownRowHeight({ kind: 'h2', text: '## Two' }, 17)).toBe(30);
    expect(markdownRowHeight({ kind: 'h1', text: '# One' }, 17)).toBe(34);
    expect(markdownRowHeight({ kind: 'inline', text: '*a*' }, 17)).toBe(17);
    expect(markdownRowHeight(null, 17)).toBe(17);
  });
  it('splits inline markup, leftmost first, bold before italic', () => {
    expect(inlinePieces('a **b** *c* `d*e` f')).toEqual([
      { text: 'a ' },
      { text: 'b', style: 'bold' },
      { text: ' ' },
      { text: 'c', style: 'italic' },
      { text: ' ' },
      { text: 'd*e', style: 'code' },
      { text: ' f' },
    ]);
  });
});
