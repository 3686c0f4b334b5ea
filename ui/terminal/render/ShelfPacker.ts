// Shelf packing of glyph slots into the atlas: slots are placed left to right on a shelf; a
// slot that does not fit the rest of the shelf starts a new shelf below, as tall as the tallest
// slot of the shelf above. Space is only reclaimed by starting over.
//
// The area can grow (the atlas doubles its side, keeping every slot where it is): the current
// shelf then simply goes on to the right, new shelves go below, and the shelves closed before
// the growth take slots again in the room that opened to their right, first fit from the top,
// each only slots no taller than itself (the shelf below it starts at its bottom).

interface ClosedShelf {
  readonly y: number;
  readonly height: number;
  /** Where the next slot on it would start. */
  x: number;
}

export class ShelfPacker {
  nextX = 0;
  nextY = 0;
  /** Height of the current shelf: its tallest slot so far. */
  currentRowHeight = 0;
  /** Shelves closed since the last growth: they get room again only at the next one. */
  private closed: ClosedShelf[] = [];
  /** Shelves that gained room to their right by a growth. */
  private reopened: ClosedShelf[] = [];

  constructor(
    private areaWidth: number,
    private areaHeight: number,
  ) {}

  get width(): number {
    return this.areaWidth;
  }

  get height(): number {
    return this.areaHeight;
  }

  /** Where a slot goes, or null when it does not fit any more. Nothing moves until `commit`. */
  place(slotWidth: number, slotHeight: number): { x: number; y: number } | null {
    if (slotWidth > this.areaWidth) return null;
    for (const shelf of this.reopened) {
      if (slotHeight <= shelf.height && shelf.x + slotWidth <= this.areaWidth)
        return { x: shelf.x, y: shelf.y };
    }
    let x = this.nextX;
    let y = this.nextY;
    if (x + slotWidth > this.areaWidth) {
      y += this.currentRowHeight > 0 ? this.currentRowHeight : slotHeight;
      x = 0;
    }
    if (y + slotHeight > this.areaHeight) return null;
    return { x, y };
  }

  /** Takes the place `place` gave for a slot. */
  commit(x: number, y: number, slotWidth: number, slotHeight: number): void {
    if (y < this.nextY) {
      const shelf = this.reopened.find((s) => s.y === y);
      if (shelf) shelf.x = x + slotWidth;
      return;
    }
    if (y !== this.nextY) {
      if (this.currentRowHeight > 0)
        this.closed.push({ y: this.nextY, height: this.currentRowHeight, x: this.nextX });
      this.currentRowHeight = 0;
    }
    this.nextX = x + slotWidth;
    this.nextY = y;
    this.currentRowHeight = Math.max(this.currentRowHeight, slotHeight);
  }

  /** The area became larger, keeping every slot placed so far where it is. */
  grow(width: number, height: number): void {
    if (width < this.areaWidth || height < this.areaHeight)
      throw new Error(
        `Shelf packer: cannot shrink from ${this.areaWidth} x ${this.areaHeight} to ${width} x ${height}`,
      );
    if (width > this.areaWidth) {
      // Closed shelves all lie above the current one and below every shelf reopened before.
      this.reopened.push(...this.closed);
      this.closed = [];
    }
    this.areaWidth = width;
    this.areaHeight = height;
  }

  reset(): void {
    this.nextX = this.nextY = this.currentRowHeight = 0;
    this.closed = [];
    this.reopened = [];
  }
}
