import { describe, expect, it } from 'vitest';
import { BufferLine, SpareRows } from './BufferLine';
import { ClusterTable } from './ClusterTable';

describe('SpareRows', () => {
  it('holds rows up to its cell budget and hands each back once', () => {
    const table = new ClusterTable();
    const spare = new SpareRows(128, 64, 100);
    const rows = Array.from({ length: 4 }, () => new BufferLine(40, table));
    // Two rows of 40 cells fit a budget of 100; the third is let go of.
    for (const row of rows.slice(0, 3)) spare.give(row);
    const taken = () => {
      const row = spare.take(40);
      return row === undefined ? -1 : rows.indexOf(row);
    };
    expect([taken(), taken(), taken()]).toEqual([1, 0, -1]);
    // What was taken is room again.
    spare.give(rows[3]!);
    expect([taken(), taken()]).toEqual([3, -1]);
  });
});
