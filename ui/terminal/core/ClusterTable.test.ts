import { describe, expect, it } from 'vitest';
import { ClusterTable, REPLACEMENT_ID } from './ClusterTable';

describe('ClusterTable', () => {
  it('renumbers the texts still in use when compacted and keeps their widths', () => {
    const table = new ClusterTable();
    const kept = table.intern('\u4e2d\u0301');
    table.intern('e\u0301');
    let renumbered = -1;
    table.compact((remap) => {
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
    table.compact((remap) => remap(ids[0]!));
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
    table.compact((remap) => {
      kept = remap(first[9]!);
    });
    expect(table.internCodePoints(pool[9]!, 0, 3)).toBe(kept);
  });
});
