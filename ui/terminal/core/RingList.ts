// A list that grows at the end and drops from the front in constant time, for the
// scrollback: at its limit every new row drops the oldest, and an array shift there
// would move every row reference each time.

export class RingList<T> {
  /**
   * Slots hold `undefined` from the start rather than holes of small integers: a new list
   * then has the same kind of array as one already used, and code compiled for the old
   * list's does not start over on the new one.
   */
  private items: (T | undefined)[];
  private head = 0;
  private count = 0;

  /** Capacity stays a power of two so that positions wrap with a mask. */
  constructor(initialCapacity = 64) {
    let capacity = 64;
    while (capacity < initialCapacity) capacity *= 2;
    this.items = slots<T>(capacity);
  }

  get length(): number {
    return this.count;
  }

  get(index: number): T | undefined {
    if (index < 0 || index >= this.count) return undefined;
    return this.items[(this.head + index) & (this.items.length - 1)];
  }

  /** The oldest item (undefined when empty). */
  oldest(): T | undefined {
    return this.items[this.head];
  }

  push(item: T): void {
    if (this.count === this.items.length) this.grow();
    this.items[(this.head + this.count) & (this.items.length - 1)] = item;
    this.count++;
  }

  /** Removes and returns the oldest item. */
  shift(): T | undefined {
    if (this.count === 0) return undefined;
    const item = this.items[this.head];
    this.items[this.head] = undefined;
    this.head = (this.head + 1) & (this.items.length - 1);
    this.count--;
    return item;
  }

  /**
   * Drops the oldest item and appends `item` in one step (`shift` then `push`, as a list kept
   * at its limit does for every new item); returns the item dropped. Needs at least one item.
   */
  rotate(item: T): T | undefined {
    const mask = this.items.length - 1;
    const head = this.head;
    const dropped = this.items[head];
    this.items[head] = undefined;
    this.items[(head + this.count) & mask] = item;
    this.head = (head + 1) & mask;
    return dropped;
  }

  /** Removes and returns the newest item. */
  pop(): T | undefined {
    if (this.count === 0) return undefined;
    const index = (this.head + this.count - 1) & (this.items.length - 1);
    const item = this.items[index];
    this.items[index] = undefined;
    this.count--;
    return item;
  }

  clear(): void {
    this.items = slots<T>(64);
    this.head = 0;
    this.count = 0;
  }

  /** Removes every item and keeps the storage, for a list about to be filled again. */
  empty(): void {
    const mask = this.items.length - 1;
    for (let i = 0; i < this.count; i++) this.items[(this.head + i) & mask] = undefined;
    this.head = 0;
    this.count = 0;
  }

  toArray(): T[] {
    const out: T[] = [];
    for (let i = 0; i < this.count; i++) out.push(this.get(i) as T);
    return out;
  }

  static from<T>(items: readonly T[]): RingList<T> {
    const ring = new RingList<T>(Math.max(64, items.length));
    for (const item of items) ring.push(item);
    return ring;
  }

  private grow(): void {
    const next = slots<T>(this.items.length * 2);
    for (let i = 0; i < this.count; i++)
      next[i] = this.items[(this.head + i) & (this.items.length - 1)];
    this.items = next;
    this.head = 0;
  }
}

function slots<T>(count: number): (T | undefined)[] {
  return new Array<T | undefined>(count).fill(undefined);
}
