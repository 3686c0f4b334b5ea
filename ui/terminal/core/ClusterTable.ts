// Texts of multi-code-point cells (combining sequences, emoji sequences), stored once per
// screen and referred to by id from the cell's content word. The same clusters recur all
// over a scrollback, and one shared string per cluster keeps both memory and garbage low.

/** Ids must fit the code-point bits of a content word. */
export const MAX_CLUSTER_ID = (1 << 21) - 1;
/**
 * Past this many texts (or twice as many as the last compaction kept) the screen drops those
 * no cell uses any more; compaction scans every row, so it must stay rare.
 */
export const MIN_COMPACT_SIZE = 1 << 16;

export class ClusterTable {
  private texts: string[] = [''];
  private ids = new Map<string, number>();
  private compactAt = MIN_COMPACT_SIZE;

  get size(): number {
    return this.texts.length - 1;
  }

  /** True when the table has grown enough that unused texts should be dropped. */
  get needsCompaction(): boolean {
    return this.texts.length >= this.compactAt;
  }

  intern(text: string): number {
    let id = this.ids.get(text);
    if (id === undefined) {
      id = this.texts.length;
      if (id > MAX_CLUSTER_ID) throw new Error('cluster table full: compact it first');
      this.texts.push(text);
      this.ids.set(text, id);
    }
    return id;
  }

  text(id: number): string {
    return this.texts[id] ?? '';
  }

  /**
   * Keeps only the texts `visit` reports in use, renumbered. `visit` calls `remap` with every
   * id still in use and stores the id it returns.
   */
  compact(visit: (remap: (id: number) => number) => void): void {
    const old = this.texts;
    const fresh = new Int32Array(old.length);
    this.texts = [''];
    this.ids = new Map();
    visit((id) => {
      if (fresh[id] === 0) fresh[id] = this.intern(old[id] ?? '');
      return fresh[id] as number;
    });
    this.compactAt = Math.max(MIN_COMPACT_SIZE, this.texts.length * 2);
  }
}
