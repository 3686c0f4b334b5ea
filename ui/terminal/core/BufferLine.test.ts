import { describe, expect, it } from 'vitest';
import { BufferLine, ScrollbackStorage, SpareRows, contentOf } from './BufferLine';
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

describe('ScrollbackStorage', () => {
  // A row leaving the screen moves into storage that held older rows' cells: the copy must
  // hold nothing stale past what it uses, nor the row left behind (clearing relies on it).
  // Without padding the copy's last cells are cleared where nothing was copied; padding near
  // the cells is cleared in a loop, far from them by a native fill.
  it.each([null, 10, 39])(
    'moves the cells over older ones and leaves no stale word in either row (padding at %s)',
    (pad) => {
      const table = new ClusterTable();
      const storage = new ScrollbackStorage();
      // An older row of eight coloured cells, released: its cells are where the next goes.
      const older = new BufferLine(8, table);
      for (let col = 0; col < 8; col++) older.set(col, contentOf(0x7a, 1), 0x01000003, 0, '');
      const oldRow = new BufferLine(0, table);
      storage.store(older, oldRow);
      const piece = oldRow.data;
      storage.release(oldRow);
      expect([oldRow.capacity, oldRow.length]).toEqual([0, 0]);

      const line = new BufferLine(40, table);
      line.set(0, contentOf(0x61, 1), 0x01000001, 0, '');
      line.set(1, contentOf(0x4e2d, 2), 0, 0x02123456, '');
      line.setContinuationOf(2);
      // Padding where a wide character wrapped, trimmed off but still a word in storage.
      if (pad !== null) line.setWidePad(pad);
      line.wrapped = true;
      // Two blanks kept at the end (the next row continues this one).
      line.length = 5;
      const cells = line.cells().slice(0, 5);
      const row = new BufferLine(0, table);
      storage.store(line, row);
      expect([row.data === piece, row.base]).toEqual([true, 0]);
      expect([row.length, row.capacity, row.used, row.wrapped, row.cells()]).toEqual([
        5,
        5,
        pad === null ? 3 : 5,
        true,
        cells,
      ]);
      expect(storageOf(row, 3).every((word) => word === 0)).toBe(true);
      expect([line.used, storageOf(line).every((word) => word === 0)]).toEqual([0, true]);
    },
  );

  it('writes a piece again only once every row stored in it is released', () => {
    const table = new ClusterTable();
    const storage = new ScrollbackStorage();
    const line = new BufferLine(100, table);
    const stored: BufferLine[] = [];
    const put = (n: number) => {
      for (let col = 0; col < 100; col++) line.set(col, contentOf(0x30 + (n % 10), 1), n, 0, '');
      line.length = 100;
      const row = new BufferLine(0, table);
      storage.store(line, row);
      stored.push(row);
      return row;
    };
    // 300 words a row: a piece of 65,536 words holds 218 of them.
    for (let n = 0; n < 218; n++) put(n);
    const first = stored[0]!.data;
    expect(stored.every((row) => row.data === first)).toBe(true);
    const kept = stored[100]!;
    for (const row of stored.slice(0, 218)) if (row !== kept) storage.release(row);
    // One row of the first piece is left: the next pieces are new arrays.
    const later = Array.from({ length: 500 }, (_, n) => put(218 + n));
    expect(later.some((row) => row.data === first)).toBe(false);
    expect(kept.cells().map((cell) => cell.fg)).toEqual(Array(100).fill(expect.anything()));
    expect(kept.text()).toBe('0'.repeat(100));
    // Released, it lets its piece be used again.
    storage.release(kept);
    for (const row of later) storage.release(row);
    const again = Array.from({ length: 700 }, (_, n) => put(n));
    expect(again.some((row) => row.data === first)).toBe(true);
    // Rows stored before `forget` keep their storage when released: it is never reused.
    storage.forget();
    const before = again[0]!;
    storage.release(before);
    expect(before.text()).toBe('0'.repeat(100));
    const after = Array.from({ length: 700 }, (_, n) => put(n));
    expect(after.some((row) => again.some((old) => old.data === row.data))).toBe(false);
  });
});
