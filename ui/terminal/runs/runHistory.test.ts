import { describe, expect, test } from 'vitest';
import type { CommandRun } from './CommandRun';
import { historyLimit, isCommandRun, trimRunHistory } from './runHistory';

function run(i: number, excerpt = `out ${i}`): CommandRun {
  return {
    id: `id-${i}`,
    paneId: 'p',
    command: `cmd ${i}`,
    promptLine: `$ cmd ${i}`,
    cwd: '/w',
    startedAt: i,
    finishedAt: i + 1,
    exitCode: 0,
    outputExcerpt: excerpt,
    title: '',
  };
}

const runs = (count: number, excerpt?: (i: number) => string) =>
  Array.from({ length: count }, (_, i) => run(i, excerpt?.(i)));

describe('trimRunHistory', () => {
  test.each([
    [undefined, 200],
    [0, 200],
    [10, 25],
    [300, 300],
    [5000, 1000],
    [Number.NaN, 200],
  ])('limit %s keeps %i runs', (limit, kept) => {
    expect(historyLimit(limit)).toBe(kept);
    expect(trimRunHistory(runs(1200), limit)).toHaveLength(kept);
  });

  test('the newest 60 keep 2400 characters of excerpt, older ones 4 lines of at most 320', () => {
    const long = Array.from({ length: 100 }, (_, i) => `line ${i} ${'x'.repeat(40)}`).join('\n');
    const trimmed = trimRunHistory(
      runs(100, () => long),
      100,
    );
    expect(trimmed[0]?.outputExcerpt).toBe(long.slice(0, 2400));
    expect(trimmed[59]?.outputExcerpt).toHaveLength(2400);
    expect(trimmed[60]?.outputExcerpt.split('\n')).toHaveLength(4);
    expect(trimmed[60]?.outputExcerpt.startsWith('line 0 ')).toBe(true);
    const wide = trimRunHistory(
      runs(100, () => 'y'.repeat(1000)),
      100,
    );
    expect(wide[60]?.outputExcerpt).toHaveLength(320);
    // The order and everything else stay.
    expect(trimmed.map((r) => r.id)).toEqual(runs(100).map((r) => r.id));
  });

  test('a large history is cut until its JSON is at most 350,000 bytes, never below 25 runs', () => {
    const big = trimRunHistory(
      runs(1000, () => 'é'.repeat(2400)),
      1000,
    );
    const bytes = new TextEncoder().encode(JSON.stringify(big)).length;
    expect(bytes).toBeLessThanOrEqual(350_000);
    expect(big.length).toBeGreaterThan(25);
    // One more run would pass the budget.
    const withOneMore =
      trimRunHistory(
        runs(1000, () => 'é'.repeat(2400)),
        1000,
      ).length + 1;
    const longer = runs(withOneMore, () => 'é'.repeat(2400)).map((r, i) =>
      i < 60 ? r : { ...r, outputExcerpt: r.outputExcerpt.slice(0, 320) },
    );
    expect(new TextEncoder().encode(JSON.stringify(longer)).length).toBeGreaterThan(350_000);

    const huge = runs(30, () => '').map((r) => ({ ...r, command: 'z'.repeat(50_000) }));
    expect(trimRunHistory(huge, 1000)).toHaveLength(25);
  });
});

describe('isCommandRun', () => {
  test.each([
    [run(1), true],
    [{ ...run(1), exitCode: undefined }, true],
    [{ ...run(1), exitCode: '1' }, false],
    [{ ...run(1), command: 3 }, false],
    [null, false],
    ['text', false],
  ])('%j is %s', (value, expected) => {
    expect(isCommandRun(value)).toBe(expected);
  });
});
