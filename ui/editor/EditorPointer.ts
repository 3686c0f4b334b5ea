// Mouse selection in the editor pane: the primary button places the caret (one click), selects
// words (two) or lines (three), Shift extends the existing selection, and dragging extends in
// the press's mode, scrolling while the pointer is above or below the canvas.

import type { PaneScheduler } from '../terminal/pane/PaneScheduler';
import { comparePositions, UNKNOWN_LINE_END, type Position } from './EditorViewModel';
import type { EditorController } from './EditorController';
import { wordBoundsAt } from './lineMetrics';

/** Per animation frame, a drag beyond the canvas scrolls by this share of its distance. */
export const DRAG_SCROLL_FACTOR = 0.35;

type DragMode = 'char' | 'word' | 'line';

export class EditorPointer {
  private drag: { mode: DragMode; origin: Position } | null = null;
  private dragSpeed = 0;
  private dragFrame: number | null = null;
  private lastPointer = { x: 0, y: 0 };

  constructor(
    private readonly host: EditorController,
    private readonly scheduler: PaneScheduler,
  ) {}

  get dragging(): boolean {
    return this.drag !== null;
  }

  /** Primary button pressed over the text; true when a drag started (capture the pointer). */
  down(x: number, y: number, clicks: number, shiftKey: boolean): boolean {
    const model = this.host.model;
    const position = this.host.positionAt(x, y);
    if (!model || !position || !this.host.state.loaded) return false;
    this.lastPointer = { x, y };
    const existing = model.selectionRange;
    if (shiftKey && existing) {
      this.drag = { mode: 'char', origin: existing.anchor };
      this.extendTo(position);
      return true;
    }
    const mode: DragMode = clicks >= 3 ? 'line' : clicks === 2 ? 'word' : 'char';
    this.drag = { mode, origin: position };
    if (mode === 'char') this.host.setCaret(position, false);
    else this.extendTo(position);
    return true;
  }

  move(x: number, y: number, canvasHeight: number): void {
    if (!this.drag) return;
    this.lastPointer = { x, y };
    const position = this.host.positionAt(x, y);
    if (position) this.extendTo(position);
    this.dragSpeed =
      y < 0
        ? -DRAG_SCROLL_FACTOR * -y
        : y > canvasHeight
          ? DRAG_SCROLL_FACTOR * (y - canvasHeight)
          : 0;
    if (this.dragSpeed !== 0 && this.dragFrame === null) this.dragScroll();
  }

  up(): void {
    this.drag = null;
    this.stopDragScroll();
  }

  private dragScroll(): void {
    this.dragFrame = this.scheduler.requestFrame(() => {
      this.dragFrame = null;
      if (!this.drag || this.dragSpeed === 0) return;
      this.host.scrollBy(this.dragSpeed);
      const position = this.host.positionAt(this.lastPointer.x, this.lastPointer.y);
      if (position) this.extendTo(position);
      this.dragScroll();
    });
  }

  private stopDragScroll(): void {
    if (this.dragFrame !== null) this.scheduler.cancelFrame(this.dragFrame);
    this.dragFrame = null;
    this.dragSpeed = 0;
  }

  /** Extends the selection from the drag's origin to `p` in the drag's mode. */
  extendTo(p: Position): void {
    const model = this.host.model;
    const drag = this.drag;
    if (!model || !drag) return;
    const o = drag.origin;
    const forward = comparePositions(p, o) >= 0;
    let anchor: Position;
    let head: Position;
    if (drag.mode === 'char') {
      anchor = o;
      head = p;
    } else if (drag.mode === 'word') {
      const ow = wordBoundsAt(model.lineText(o.line), o.ch);
      const pw = wordBoundsAt(model.lineText(p.line), p.ch);
      anchor = { line: o.line, ch: forward ? ow.start : ow.end };
      head = { line: p.line, ch: forward ? pw.end : pw.start };
    } else {
      const endOf = (line: number) => this.host.lineLength(line) ?? UNKNOWN_LINE_END;
      anchor = { line: o.line, ch: forward ? 0 : endOf(o.line) };
      head = { line: p.line, ch: forward ? endOf(p.line) : 0 };
    }
    model.selectionRange = { anchor, head };
    model.caret = head;
    this.host.selectionChanged();
  }
}
