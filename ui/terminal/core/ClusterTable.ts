// Texts of multi-code-point cells (combining sequences, emoji sequences), stored once per
// screen and referred to by id from the cell's content word, with their width. The same
// clusters recur all over a scrollback: one shared string per cluster keeps memory and
// garbage low, and a cluster seen before is found from its code points without building
// or measuring its text again. Texts no cell uses any more are dropped by compaction.

import { cellWidth, isEmoji } from './cellWidth';

/**
 * Ids must fit the id bits of a content word (BufferLine). That is far more than the cells of
 * any screen can hold at once, so compaction always makes room.
 */
export const MAX_CLUSTER_ID = 2 ** 27 - 1;
/**
 * Past this many texts (or twice as many as the last compaction kept) the screen drops those
 * no cell uses any more; compaction scans every row, so it must stay rare.
 */
export const MIN_COMPACT_SIZE = 1 << 17;
/**
 * Id of U+FFFD, always present. Should a table ever hold as many texts in use as ids allow,
 * a new cluster is shown as U+FFFD rather than failing the whole write.
 */
export const REPLACEMENT_ID = 1;
/** Clusters the screen may intern between two checks of `needsCompaction`. */
const ADDS_BETWEEN_CHECKS = 2;

const EMOJI_BIT = 4;
/** Slots of the code-point cache; a collision only costs building the text again. */
const HASH_SLOTS = 1 << 14;

function sameCodePoints(text: string, cps: ArrayLike<number>, from: number, to: number): boolean {
  let k = from;
  for (let i = 0; i < text.length; i++, k++) {
    const cp = text.codePointAt(i) as number;
    if (k >= to || cp !== cps[k]) return false;
    if (cp > 0xffff) i++;
  }
  return k === to;
}

export class ClusterTable {
  private texts: string[] = ['', '\uFFFD'];
  private ids = new Map<string, number>();
  /** Per id: width (bits 0-1) and whether it is an emoji (bit 2). */
  private infos: number[] = [1, 1];
  /** Latest id (plus one; 0 for none) by a hash of its code points: a direct-mapped cache. */
  private byHash = new Int32Array(HASH_SLOTS);
  private compactAt: number;

  /** `capacity` (ids handed out, the two fixed ones included) is smaller only in tests. */
  constructor(private readonly capacity = MAX_CLUSTER_ID + 1) {
    this.compactAt = this.compactionPoint(MIN_COMPACT_SIZE);
  }

  get size(): number {
    return this.texts.length - 2;
  }

  /** True when the table has grown enough that unused texts should be dropped. */
  get needsCompaction(): boolean {
    return this.texts.length >= this.compactAt;
  }

  intern(text: string): number {
    let id = this.ids.get(text);
    if (id === undefined) {
      id = this.add(text);
      this.ids.set(text, id);
    }
    return id;
  }

  private add(text: string, info = cellWidth(text) | (isEmoji(text) ? EMOJI_BIT : 0)): number {
    const id = this.texts.length;
    if (id >= this.capacity) return REPLACEMENT_ID;
    this.texts.push(text);
    this.infos.push(info);
    return id;
  }

  /** The id of the cluster made of code points [from, to). */
  internCodePoints(cps: ArrayLike<number>, from: number, to: number): number {
    let hash = to - from;
    for (let k = from; k < to; k++) hash = (Math.imul(hash, 31) + (cps[k] as number)) | 0;
    const slot = (hash ^ (hash >>> 16)) & (HASH_SLOTS - 1);
    const known = (this.byHash[slot] as number) - 1;
    if (known > 0 && sameCodePoints(this.texts[known] as string, cps, from, to)) return known;
    let text = '';
    for (let k = from; k < to; k++) text += String.fromCodePoint(cps[k] as number);
    // No lookup by text here: a cluster seen before is found by its hash; a hash collision
    // costs one more entry, which compaction drops once no cell uses it.
    const id = this.add(text);
    this.byHash[slot] = id + 1;
    return id;
  }

  /** Columns (0, 1 or 2) of the text of `id` standing as a cluster of its own. */
  width(id: number): 0 | 1 | 2 {
    return ((this.infos[id] as number) & 3) as 0 | 1 | 2;
  }

  isEmoji(id: number): boolean {
    return ((this.infos[id] as number) & EMOJI_BIT) !== 0;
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
    const oldInfos = this.infos;
    const fresh = new Int32Array(old.length);
    fresh[REPLACEMENT_ID] = REPLACEMENT_ID;
    this.texts = old.slice(0, 2);
    this.infos = oldInfos.slice(0, 2);
    this.ids = new Map();
    this.byHash.fill(0);
    visit((id) => {
      if (fresh[id] === 0) fresh[id] = this.add(old[id] ?? '', oldInfos[id] ?? 1);
      return fresh[id] as number;
    });
    this.compactAt = this.compactionPoint(this.texts.length * 2);
  }

  /**
   * Where the next compaction happens: early enough that the adds between two checks still
   * find a free id. A table whose texts are nearly all in use compacts again only when it
   * is full; until cells let go of theirs, new clusters show as U+FFFD.
   */
  private compactionPoint(wanted: number): number {
    const latest = this.capacity - ADDS_BETWEEN_CHECKS;
    const point = Math.min(Math.max(MIN_COMPACT_SIZE, wanted), latest);
    return point > this.texts.length ? point : this.capacity;
  }
}
