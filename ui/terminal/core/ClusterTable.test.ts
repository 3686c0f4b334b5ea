import { describe, expect, it } from 'vitest';
import { COMPACT_PER_ROW, ClusterTable, MIN_COMPACT_SIZE, REPLACEMENT_ID } from './ClusterTable';

/**
 * A compaction as the screen makes one: `visit` calls `remap` with every id still in use;
 * `rows` is how many rows it scanned.
 */
function compact(
  table: ClusterTable,
  visit: (remap: (id: number) => number) => void,
  rows = 0,
): void {
  table.beginCompaction();
  visit((id) => table.remap(id));
  table.endCompaction(rows);
}

describe('ClusterTable', () => {
  it('renumbers the texts still in use when compacted and keeps their widths', () => {
    const table = new ClusterTable();
    const kept = table.intern('\u4e2d\u0301');
    table.intern('e\u0301');
    let renumbered = -1;
    compact(table, (remap) => {
      renumbered = remap(kept);
    });
    expect([table.size, table.text(renumbered), table.width(renumbered)]).toEqual([
      1,
      '\u4e2d\u0301',
      2,
    ]);
  });

  it('shows a new cluster as U+FFFD instead of failing when every id is in use', () => {
    const table = new ClusterTable(4);
    const ids = ['a\u0301', 'b\u0301', 'c\u0301'].map((text) => table.intern(text));
    expect(ids.map((id) => table.text(id))).toEqual(['a\u0301', 'b\u0301', '\uFFFD']);
    expect(ids[2]).toBe(REPLACEMENT_ID);
    expect(table.needsCompaction).toBe(true);
    // Compaction frees what no cell uses; the next cluster gets a real id again.
    compact(table, (remap) => remap(ids[0]!));
    expect(table.text(table.intern('d\u0301'))).toBe('d\u0301');
  });

  // A cluster whose hash slot another cluster had taken used to get a new id each time: a
  // pool of 2,000 clusters made 70,000 ids.
  it('gives every known cluster its id back, from code points or from its text', () => {
    const table = new ClusterTable();
    const pool = Array.from({ length: 2000 }, (_, i) =>
      Uint32Array.of(0x61 + (i % 26), 0x300 + (((i / 26) % 112) | 0), 0x1dc0 + (i % 64)),
    );
    const first = pool.map((cps) => table.internCodePoints(cps, 0, 3));
    let seed = 7;
    let changed = 0;
    for (let n = 0; n < 50_000; n++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const i = seed % pool.length;
      if (table.internCodePoints(pool[i]!, 0, 3) !== first[i]) changed++;
    }
    expect(changed).toBe(0);
    expect(table.size).toBe(new Set(pool.map((cps) => String.fromCodePoint(...cps))).size);
    expect(table.intern(String.fromCodePoint(...pool[5]!))).toBe(first[5]);
    // Known clusters are still found after compaction renumbers them.
    let kept = -1;
    compact(table, (remap) => {
      kept = remap(first[9]!);
    });
    expect(table.internCodePoints(pool[9]!, 0, 3)).toBe(kept);
  });

  // Compaction fills the arrays the compaction before it let go of: nothing of what they
  // held may show through.
  it('keeps texts, widths and ids right through compactions that reuse old storage', () => {
    const table = new ClusterTable();
    const texts = ['\u4e2d\u0301', 'e\u0301', '\u{1F44D}\u{1F3FD}', 'a\u0308\u0301', 'o\u0303'];
    let ids = texts.map((text) => table.intern(text));
    // Each round keeps a different part, then brings back the rest from code points.
    for (const keep of [[2], [0, 4], [], [1, 3], [4, 0, 2]]) {
      compact(table, (remap) => {
        ids = ids.map((id, i) => (keep.includes(i) ? remap(id) : -1));
      });
      expect(table.size).toBe(keep.length);
      ids = texts.map((text, i) =>
        keep.includes(i)
          ? (ids[i] as number)
          : table.internCodePoints(codePoints(text), 0, [...text].length),
      );
      expect(ids.map((id) => [table.text(id), table.width(id)])).toEqual(
        texts.map((text, i) => [text, i === 1 || i === 3 || i === 4 ? 1 : 2]),
      );
      expect(texts.map((text) => table.intern(text))).toEqual(ids);
      expect(table.text(2 + texts.length)).toBe('');
    }
  });

  // Compaction scans every row: a long history must not be scanned every few thousand new
  // clusters, while a short one is compacted early to keep the table small.
  it('lets the table grow with the rows the last compaction scanned', () => {
    const addedBeforeCompaction = (rows: number) => {
      const table = new ClusterTable();
      compact(table, () => {}, rows);
      const cps = new Uint32Array(2);
      let added = 0;
      while (!table.needsCompaction) {
        cps[0] = 0x4e00 + Math.floor(added / 112);
        cps[1] = 0x300 + (added % 112);
        table.internCodePoints(cps, 0, 2);
        added++;
      }
      return added;
    };
    expect([addedBeforeCompaction(40), addedBeforeCompaction(10_040)]).toEqual([
      MIN_COMPACT_SIZE - 2,
      10_040 * COMPACT_PER_ROW - 2,
    ]);
  });
});

function codePoints(text: string): Uint32Array {
  return Uint32Array.from([...text].map((c) => c.codePointAt(0) as number));
}
