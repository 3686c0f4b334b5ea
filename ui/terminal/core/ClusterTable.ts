// Texts of multi-code-point cells (combining sequences, emoji sequences), stored once per
// screen and referred to by id from the cell's content word, with their width. The same
// clusters recur all over a scrollback: one shared string per cluster keeps memory and
// garbage low, and a cluster seen before is found from its code points without building
// or measuring its text again. Texts no cell uses any more are dropped by compaction.

import { clusterInfo } from './cellWidth';

/**
 * Ids must fit the id bits of a content word (BufferLine). That is far more than the cells of
 * any screen can hold at once, so compaction always makes room.
 */
export const MAX_CLUSTER_ID = 2 ** 27 - 1;
/** The bits of an index slot that hold an id plus one (MAX_CLUSTER_ID + 1 fits). */
const ID_MASK = 2 ** 28 - 1;
/**
 * Past this many texts (or twice as many as the last compaction kept, or COMPACT_PER_ROW for
 * each row it scanned) the screen drops those no cell uses any more. Text where most clusters
 * are new (marks stacked at random) keeps adding entries, and a table let grow large has its
 * index and code points out of the processor's caches, so that finding a cluster costs more
 * than the compactions; yet compaction scans every row (a few milliseconds for a full
 * history of 10,000 rows), so with a long history it must stay rare.
 */
export const MIN_COMPACT_SIZE = 1 << 13;
/**
 * A new table compacts for the first time this early, while the code that interns clusters
 * has not been optimised yet: the compaction's path (and the index's growth, see
 * MIN_INDEX_SLOTS) is then known to the compiler when it optimises the text pass. Met for
 * the first time in the middle of a stream, as the first compaction at MIN_COMPACT_SIZE was,
 * it threw the compiled text pass away, and compiling it again took 20-40 ms.
 */
export const FIRST_COMPACT_SIZE = 1 << 8;
/** Texts added per row of the screen (history included) before the next compaction. */
export const COMPACT_PER_ROW = 4;
/**
 * Id of U+FFFD, always present. Should a table ever hold as many texts in use as ids allow,
 * a new cluster is shown as U+FFFD rather than failing the whole write.
 */
export const REPLACEMENT_ID = 1;
/** Clusters the screen may intern between two checks of `needsCompaction`. */
const ADDS_BETWEEN_CHECKS = 2;

const EMOJI_BIT = 4;
/**
 * Slots of the code-point index at first; it doubles to stay at most half full. Small, so
 * that it grows early (see FIRST_COMPACT_SIZE).
 */
const MIN_INDEX_SLOTS = 1 << 9;
/** Marks an entry made from a text, which has no code points in the pool. */
const NO_CODE_POINTS = -1;

/**
 * Code points of clusters differ in few low bits, and linear probing needs their hashes
 * spread over the whole table: each code point is mixed in by multiplication and the
 * result goes through a final avalanche (the finaliser of MurmurHash3).
 */
function hashCodePoints(cps: ArrayLike<number>, from: number, to: number): number {
  let hash = to - from;
  for (let k = from; k < to; k++) hash = Math.imul(hash ^ (cps[k] as number), 0x01000193);
  hash ^= hash >>> 16;
  hash = Math.imul(hash, 0x85ebca6b);
  hash ^= hash >>> 13;
  hash = Math.imul(hash, 0xc2b2ae35);
  return hash ^ (hash >>> 16);
}

function newInfos(values: number[]): Uint8Array {
  const array = new Uint8Array(Math.max(64, values.length));
  array.set(values);
  return array;
}

function newInts(values: number[]): Int32Array {
  const array = new Int32Array(Math.max(64, values.length));
  array.set(values);
  return array;
}

/** `array`'s values in an array twice as long. */
function grownInfos(array: Uint8Array): Uint8Array {
  const next = new Uint8Array(array.length * 2);
  next.set(array);
  return next;
}

function grownInts(array: Int32Array): Int32Array {
  const next = new Int32Array(array.length * 2);
  next.set(array);
  return next;
}

/** A list of `count` slots holding `undefined`, all of one kind of array (see `add`). */
function emptyTexts(count: number): (string | undefined)[] {
  return new Array<string | undefined>(count).fill(undefined);
}

/**
 * The arrays of one generation of ids. Compaction fills a second set from the first, and
 * the two sets take turns: text where most clusters are new compacts every few megabytes,
 * and arrays made anew and grown again from nothing each time cost more than everything
 * else the table does (new memory is slow to touch for the first time).
 */
interface Generation {
  texts: (string | undefined)[];
  infos: Uint8Array;
  starts: Int32Array;
  lengths: Int32Array;
  pool: Uint32Array;
}

export class ClusterTable {
  /**
   * Per id: the text, built on first use for entries made from code points (most clusters
   * scroll away unread, and building each text would cost an allocation). Slots from
   * `count` on are unused; the list is grown by doubling, like the per-id numbers.
   */
  private texts: (string | undefined)[] = emptyTexts(64);
  // The per-id numbers are typed arrays grown by doubling: text with many distinct clusters
  // adds an entry every few cells, and pushing onto plain arrays showed in its profile.
  /** Ids handed out, the two fixed ones included. */
  private count = 2;
  /** Per id: width (bits 0-1) and whether it is an emoji (bit 2). */
  private infos: Uint8Array = newInfos([1, 1]);
  /** Per id: where its code points start in `pool` (NO_CODE_POINTS for a text entry). */
  private starts: Int32Array = newInts([NO_CODE_POINTS, NO_CODE_POINTS]);
  private lengths: Int32Array = newInts([0, 1]);
  /** The code points of the entries made from code points, one after the other. */
  private pool: Uint32Array = new Uint32Array(1024);
  private poolUsed = 0;
  /**
   * Every entry made from code points (its id plus one, and in the bits above ID_MASK the top
   * bits of its hash; 0 for an empty slot), by a hash of its code points with linear probing,
   * so a cluster already known always gets its id back whatever else hashed to the same slot.
   * The hash's bits in the slot spare reading the code points of most entries that differ.
   */
  private index: Int32Array = new Int32Array(MIN_INDEX_SLOTS);
  private indexed = 0;
  private compactAt: number;
  /** The arrays the last compaction let go of, for the next one to fill. */
  private spare: Generation | null = null;
  /** Old id to new id during a compaction, kept from one to the next. */
  private renumbered = new Int32Array(0);

  /** `capacity` (ids handed out, the two fixed ones included) is smaller only in tests. */
  constructor(private readonly capacity = MAX_CLUSTER_ID + 1) {
    this.texts[0] = '';
    this.texts[1] = '\uFFFD';
    this.compactAt = this.compactionPoint(FIRST_COMPACT_SIZE, FIRST_COMPACT_SIZE);
  }

  get size(): number {
    return this.count - 2;
  }

  /** True when the table has grown enough that unused texts should be dropped. */
  get needsCompaction(): boolean {
    return this.count >= this.compactAt;
  }

  /** The id of the cluster `text`: the same as from its code points. */
  intern(text: string): number {
    const scratch =
      this.scratch.length >= text.length ? this.scratch : new Uint32Array(text.length);
    this.scratch = scratch;
    let count = 0;
    for (let k = 0; k < text.length; k++) {
      const cp = text.codePointAt(k) as number;
      if (cp > 0xffff) k++;
      scratch[count++] = cp;
    }
    const id = this.internCodePoints(scratch, 0, count);
    if (id !== REPLACEMENT_ID) this.texts[id] ??= text;
    return id;
  }

  private scratch = new Uint32Array(32);

  private add(text: string | undefined, info: number, start: number, length: number): number {
    const id = this.count;
    if (id >= this.capacity) return REPLACEMENT_ID;
    if (id === this.infos.length) {
      this.infos = grownInfos(this.infos);
      this.starts = grownInts(this.starts);
      this.lengths = grownInts(this.lengths);
    }
    if (id === this.texts.length) {
      const texts = emptyTexts(id * 2);
      for (let k = 0; k < id; k++) texts[k] = this.texts[k];
      this.texts = texts;
    }
    this.texts[id] = text;
    this.infos[id] = info;
    this.starts[id] = start;
    this.lengths[id] = length;
    this.count = id + 1;
    return id;
  }

  /** Appends code points [from, to) to the pool; returns where they start. */
  private store(cps: ArrayLike<number>, from: number, to: number): number {
    const start = this.poolUsed;
    const end = start + to - from;
    if (end > this.pool.length) {
      let capacity = this.pool.length * 2;
      while (capacity < end) capacity *= 2;
      const grown = new Uint32Array(capacity);
      grown.set(this.pool.subarray(0, start));
      this.pool = grown;
    }
    for (let k = from; k < to; k++) this.pool[start + k - from] = cps[k] as number;
    this.poolUsed = end;
    return start;
  }

  /** The id of the cluster made of code points [from, to). */
  internCodePoints(cps: ArrayLike<number>, from: number, to: number): number {
    const length = to - from;
    const mask = this.index.length - 1;
    const hash = hashCodePoints(cps, from, to);
    const tag = hash & ~ID_MASK;
    let slot = hash & mask;
    for (;;) {
      const entry = this.index[slot] as number;
      if (entry === 0) break;
      if ((entry & ~ID_MASK) === tag) {
        const known = (entry & ID_MASK) - 1;
        if (this.lengths[known] === length && this.sameCodePoints(known, cps, from, to))
          return known;
      }
      slot = (slot + 1) & mask;
    }
    const id = this.add(undefined, clusterInfo(cps, from, to), this.store(cps, from, to), length);
    if (id === REPLACEMENT_ID) {
      this.poolUsed -= length;
      return id;
    }
    this.index[slot] = tag | (id + 1);
    if (++this.indexed * 2 > this.index.length) this.rebuildIndex(this.index.length * 2);
    return id;
  }

  private sameCodePoints(id: number, cps: ArrayLike<number>, from: number, to: number): boolean {
    const pool = this.pool;
    for (let at = this.starts[id] as number, k = from; k < to; at++, k++)
      if (pool[at] !== cps[k]) return false;
    return true;
  }

  /** Indexes every entry made from code points again, in `slots` slots. */
  private rebuildIndex(slots: number): void {
    const index = slots === this.index.length ? this.index.fill(0) : new Int32Array(slots);
    const mask = slots - 1;
    let indexed = 0;
    for (let id = 2; id < this.count; id++) {
      const start = this.starts[id] as number;
      if (start === NO_CODE_POINTS) continue;
      const hash = hashCodePoints(this.pool, start, start + (this.lengths[id] as number));
      let slot = hash & mask;
      while (index[slot] !== 0) slot = (slot + 1) & mask;
      index[slot] = (hash & ~ID_MASK) | (id + 1);
      indexed++;
    }
    this.index = index;
    this.indexed = indexed;
  }

  /** Code points of the text of `id`. */
  codePointCount(id: number): number {
    return this.lengths[id] as number;
  }

  /** Columns (0, 1 or 2) of the text of `id` standing as a cluster of its own. */
  width(id: number): 0 | 1 | 2 {
    return ((this.infos[id] as number) & 3) as 0 | 1 | 2;
  }

  isEmoji(id: number): boolean {
    return ((this.infos[id] as number) & EMOJI_BIT) !== 0;
  }

  text(id: number): string {
    if (!(id >= 0 && id < this.count)) return '';
    const text = this.texts[id];
    if (text !== undefined) return text;
    const start = this.starts[id] as number;
    let built = '';
    for (let k = start, end = start + (this.lengths[id] as number); k < end; k++)
      built += String.fromCodePoint(this.pool[k] as number);
    this.texts[id] = built;
    return built;
  }

  /**
   * Starts a compaction: the ids then given to `remap` are kept, renumbered, and
   * `endCompaction` drops the rest. Without a function made per compaction, the code that
   * visits the rows sees the same call target every time and stays optimised.
   */
  beginCompaction(): void {
    const old = this.old;
    old.texts = this.texts;
    old.infos = this.infos;
    old.starts = this.starts;
    old.lengths = this.lengths;
    old.pool = this.pool;
    this.oldCount = this.count;
    if (this.renumbered.length < this.count) this.renumbered = new Int32Array(this.texts.length);
    const fresh = this.renumbered;
    fresh.fill(0, 0, this.count);
    fresh[REPLACEMENT_ID] = REPLACEMENT_ID;
    // The arrays ids are renumbered into are as large as those they come from, so that no
    // array grows while the rows are visited.
    const spare = this.spare;
    const next =
      spare !== null &&
      spare.texts.length >= old.texts.length &&
      spare.infos.length >= old.infos.length &&
      spare.pool.length >= this.poolUsed
        ? spare
        : {
            texts: emptyTexts(old.texts.length),
            infos: new Uint8Array(old.infos.length),
            starts: new Int32Array(old.starts.length),
            lengths: new Int32Array(old.lengths.length),
            pool: new Uint32Array(old.pool.length),
          };
    for (let id = 0; id < 2; id++) {
      next.texts[id] = old.texts[id];
      next.infos[id] = old.infos[id] as number;
      next.starts[id] = old.starts[id] as number;
      next.lengths[id] = old.lengths[id] as number;
    }
    this.texts = next.texts;
    this.infos = next.infos;
    this.starts = next.starts;
    this.lengths = next.lengths;
    this.count = 2;
    this.pool = next.pool;
    this.poolUsed = 0;
  }

  /** During a compaction: the new id of `id`, which a cell still uses. */
  remap(id: number): number {
    if (id >= this.oldCount) return REPLACEMENT_ID;
    const fresh = this.renumbered;
    if (fresh[id] === 0) {
      const old = this.old;
      const start = old.starts[id] as number;
      const length = old.lengths[id] as number;
      const kept =
        start === NO_CODE_POINTS ? NO_CODE_POINTS : this.store(old.pool, start, start + length);
      fresh[id] = this.add(old.texts[id], old.infos[id] as number, kept, length);
    }
    return fresh[id] as number;
  }

  /** Ends a compaction; `rows` is how many rows it scanned. */
  endCompaction(rows: number): void {
    const old = this.old;
    // The old arrays (grown, if they were, in the meantime) are the next compaction's; the
    // texts they hold are let go of now.
    old.texts.fill(undefined, 2, this.oldCount);
    this.spare = {
      texts: old.texts,
      infos: old.infos,
      starts: old.starts,
      lengths: old.lengths,
      pool: old.pool,
    };
    // The index keeps its size: the table fills up to about where it was again.
    let slots = this.index.length;
    while (slots < this.count * 2) slots *= 2;
    this.rebuildIndex(slots);
    this.compactAt = this.compactionPoint(Math.max(this.count * 2, rows * COMPACT_PER_ROW));
  }

  /** The arrays a compaction in progress renumbers from (only then; the current ones else). */
  private old: Generation = {
    texts: this.texts,
    infos: this.infos,
    starts: this.starts,
    lengths: this.lengths,
    pool: this.pool,
  };
  private oldCount = 0;

  /**
   * Where the next compaction happens: early enough that the adds between two checks still
   * find a free id. A table whose texts are nearly all in use compacts again only when it
   * is full; until cells let go of theirs, new clusters show as U+FFFD.
   */
  private compactionPoint(wanted: number, least = MIN_COMPACT_SIZE): number {
    const latest = this.capacity - ADDS_BETWEEN_CHECKS;
    const point = Math.min(Math.max(least, wanted), latest);
    return point > this.count ? point : this.capacity;
  }
}
