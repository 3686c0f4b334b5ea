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
});
