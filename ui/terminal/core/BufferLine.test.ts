import { describe, expect, it } from 'vitest';
import { BufferLine, SpareRows, contentOf } from './BufferLine';
import { ClusterTable } from './ClusterTable';
import { storageOf } from './testTerminal';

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

describe('BufferLine.moveShortInto', () => {
  // The fast path for line feeds: the cells move into a recycled scrollback row, and both
  // rows must be left with nothing stale past what they use (clearing relies on it).
  // Padding near the cells is cleared in a loop, far from them by a native fill.
  it.each([10, 39])(
    'moves the cells and leaves no stale word in either row (padding at %i)',
    (pad) => {
      const table = new ClusterTable();
      const line = new BufferLine(40, table);
      line.set(0, contentOf(0x61, 1), 0x01000001, 0, '');
      line.set(1, contentOf(0x4e2d, 2), 0, 0x02123456, '');
      line.setContinuationOf(2);
      // Padding where a wide character wrapped, trimmed off but still a word in storage.
      line.setWidePad(pad);
      line.wrapped = true;
      // A recycled row that held a longer row before.
      const row = new BufferLine(8, table);
      for (let col = 0; col < 8; col++) row.set(col, contentOf(0x7a, 1), 0x01000003, 0, '');
      const n = line.trimmedLength();
      expect(n).toBe(3);
      const cells = line.cells().slice(0, n);
      line.moveShortInto(row, n);
      expect([row.length, row.used, row.wrapped, row.cells()]).toEqual([3, 3, true, cells]);
      expect(storageOf(row, n).every((word) => word === 0)).toBe(true);
      expect([line.used, storageOf(line).every((word) => word === 0)]).toEqual([0, true]);
    },
  );
});
