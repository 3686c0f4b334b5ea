import { describe, expect, it } from 'vitest';
import {
  CONTEXT_BUDGETS,
  budgetFor,
  collapseText,
  compactAndTrim,
  estimateTokens,
  isProgressLine,
  trimToTokens,
} from './contextBudget';

describe('budgetFor', () => {
  it.each([
    ['compact', false, CONTEXT_BUDGETS.compact],
    ['balanced', false, CONTEXT_BUDGETS.balanced],
    ['generous', false, CONTEXT_BUDGETS.generous],
    ['generous', true, CONTEXT_BUDGETS.compact],
    ['huge', false, CONTEXT_BUDGETS.balanced],
    ['toString', false, CONTEXT_BUDGETS.balanced], // an inherited name is no preset
    [undefined, false, CONTEXT_BUDGETS.balanced],
  ])('%s (local %s)', (preset, local, expected) => {
    expect(budgetFor(preset, local)).toBe(expected);
  });

  it('holds the presets', () => {
    expect(CONTEXT_BUDGETS.generous).toEqual({
      totalTokens: 6000,
      screenTokens: 2200,
      historyTokens: 1600,
      lookupTokens: 1200,
      toolResultTokens: 3000,
      maxTools: 24,
    });
    expect(CONTEXT_BUDGETS.compact.toolResultTokens).toBe(800);
    expect(CONTEXT_BUDGETS.balanced.maxTools).toBe(14);
  });
});

it.each([
  ['', 0],
  ['a', 1],
  ['0123456789', 3],
  ['x'.repeat(4000), 1000],
])('estimateTokens(%j) = %i', (text, tokens) => expect(estimateTokens(text)).toBe(tokens));

describe('isProgressLine', () => {
  it.each([
    ['45%', true],
    ['  [=====>    ] 45.5%', true],
    ['12/340', true],
    ['(3/10)', true],
    ['|', true],
    ['\\', true],
    ['⠋⠙', true],
    ['...', true],
    ['████ 80%', true],
    ['▓▓░░', true],
    ['', false],
    ['   ', false],
    ['error 45% done', false],
    ['1000%', false], // four digits is no percentage bar
    ['||', false],
    ['a/b', false],
    ['Downloading 45%', false],
  ])('%j → %s', (line, expected) => expect(isProgressLine(line)).toBe(expected));
});

describe('collapseText', () => {
  it.each([
    ['a line five times', 'x\nx\nx\nx\nx', 'x\n… previous line repeated 4 more times'],
    ['a progress line inside a run', 'x\n45%\nx\ny', 'x\n… previous line repeated 1 more times\ny'],
    ['three blank lines', 'a\n\n\n\nb', 'a\n\nb'],
    [
      'a blank line ends a run and forgets the line',
      'x\nx\n\nx',
      'x\n… previous line repeated 1 more times\n\nx',
    ],
    ['trailing white space', 'a  \na\t\nb', 'a\n… previous line repeated 1 more times\nb'],
    ['progress only', '10%\n20%\n⠋', ''],
    ['outer blank lines trimmed', '\n\n  a\nb\n\n', 'a\nb'],
    ['carriage returns', 'a\r\na\r\n', 'a\n… previous line repeated 1 more times'],
  ])('%s', (_, input, expected) => expect(collapseText(input)).toBe(expected));
});

describe('trimToTokens', () => {
  // Every character is its own index digit, so a cut shows where it happened.
  const text = Array.from({ length: 10_000 }, (_, i) => String(i % 10)).join('');
  const marker = '\n… 9,631 characters omitted …\n';

  it.each([
    ['head', text.slice(0, 369) + marker],
    ['tail', marker.trimStart() + text.slice(10_000 - 369)],
    ['edges', text.slice(0, 184) + '\n… 9,632 characters omitted …\n' + text.slice(10_000 - 184)],
  ] as const)('%s: 10,000 characters to 100 tokens', (mode, expected) => {
    expect(trimToTokens(text, 100, mode, 'en-US')).toBe(expected);
  });

  it('writes the count with the digit grouping of the locale', () => {
    expect(trimToTokens(text, 100, 'head', 'de-DE')).toContain('9.631 characters omitted');
  });

  it('returns a text within the limit unchanged and defaults to the tail', () => {
    expect(trimToTokens('abcd', 1)).toBe('abcd');
    expect(trimToTokens(text, 100, undefined, 'en-US').startsWith('… 9,631')).toBe(true);
  });

  it('keeps 64 characters however small the budget, even past the limit', () => {
    const out = trimToTokens(text, 1, 'head', 'en-US');
    expect(out).toBe(text.slice(0, 64) + '\n… 9,936 characters omitted …\n');
    expect(out.length).toBeGreaterThan(4);
  });

  it('leaves a text shorter than the 64-character floor whole', () => {
    // Cutting it would have to leave out a negative number of characters.
    const short = 'y'.repeat(50);
    expect(trimToTokens(short, 2, 'edges', 'en-US')).toBe(short);
  });
});

it('compactAndTrim collapses first, then cuts', () => {
  const noisy = 'start\n' + '50%\n'.repeat(1000) + 'same\n'.repeat(500) + 'end';
  expect(compactAndTrim(noisy, 100, 'head', 'en-US')).toBe(
    'start\nsame\n… previous line repeated 499 more times\nend',
  );
  const long = 'line of output\n'.repeat(3) + 'z'.repeat(1000);
  const out = compactAndTrim(long, 50, undefined, 'en-US');
  expect(out.startsWith('… ')).toBe(true);
  expect(out.endsWith('z'.repeat(100))).toBe(true);
});
