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

  it('hands a row back to a length its storage holds, whether or not that is a whole number of steps', () => {
    const table = new ClusterTable();
    // [storage of the row given, length asked for, whether the row comes back]
    const cases: [number, number, boolean][] = [
      [103, 103, true], // a grid row of a width between two steps, for the next grid row
      [103, 101, true],
      [100, 103, false], // too small, though filed under the same steps
      [104, 103, true],
      [96, 103, false],
      [103, 90, true], // a scrollback row of 90 may keep up to 179 cells
      [103, 40, false], // but one of 40 no more than 79
      [16, 1, true], // one of 1 up to 16: storage of two whole steps serves it
      [16, 2, true], // and the next, one cell longer (a drag's short last rows)
      [24, 9, true], // one of 9 up to 24
      [24, 8, false], // one of 8 no more than 23
      [23, 8, true],
      [23, 7, false], // one of 7 no more than 22
    ];
    for (const [capacity, length, back] of cases) {
      const spare = new SpareRows();
      const row = new BufferLine(capacity, table);
      spare.give(row);
      expect([capacity, length, spare.take(length) === row]).toEqual([capacity, length, back]);
    }
  });
});
