/**
 * Turns the underlined (or struck) cells of a row into as few rectangles as possible: a run of
 * neighbouring cells with one line colour becomes one rectangle.
 */
export class LineRuns {
  private start = -1;
  private color = 0;
  private y = 0;

  /** `emit` draws cells [from, to) of the current row at height y in one colour. */
  constructor(
    private readonly emit: (from: number, to: number, y: number, color: number) => void,
  ) {}

  startRow(y: number): void {
    this.start = -1;
    this.y = y;
  }

  /** Cell x has the line (`on`) in `color`, or has none. */
  cell(x: number, on: boolean, color: number): void {
    if (on && this.start >= 0 && this.color === color) return;
    if (this.start >= 0) {
      this.emit(this.start, x, this.y, this.color);
      this.start = -1;
    }
    if (on) {
      this.start = x;
      this.color = color;
    }
  }

  endRow(columns: number): void {
    if (this.start >= 0) this.emit(this.start, columns, this.y, this.color);
    this.start = -1;
  }
}
