// Shelf packing of glyph slots into the atlas: slots are placed left to right on a shelf; a
// slot that does not fit the rest of the shelf starts a new shelf below, as tall as the tallest
// slot of the shelf above. Space is only reclaimed by starting over.

export class ShelfPacker {
  nextX = 0;
  nextY = 0;
  /** Height of the current shelf: its tallest slot so far. */
  currentRowHeight = 0;

  constructor(
    readonly width: number,
    readonly height: number,
  ) {}

  /** Where a slot goes, or null when it does not fit any more. Nothing moves until `commit`. */
  place(slotWidth: number, slotHeight: number): { x: number; y: number } | null {
    if (slotWidth > this.width) return null;
    let x = this.nextX;
    let y = this.nextY;
    if (x + slotWidth > this.width) {
      y += this.currentRowHeight > 0 ? this.currentRowHeight : slotHeight;
      x = 0;
    }
    if (y + slotHeight > this.height) return null;
    return { x, y };
  }

  /** Takes the place `place` gave for a slot. */
  commit(x: number, y: number, slotWidth: number, slotHeight: number): void {
    if (y !== this.nextY) this.currentRowHeight = 0;
    this.nextX = x + slotWidth;
    this.nextY = y;
    this.currentRowHeight = Math.max(this.currentRowHeight, slotHeight);
  }

  reset(): void {
    this.nextX = this.nextY = this.currentRowHeight = 0;
  }
}
