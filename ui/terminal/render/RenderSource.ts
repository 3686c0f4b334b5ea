// What one frame of the cell renderer reads. The terminal screen satisfies it as it is (its
// reading side has every member); the editor and file-tree view models provide the same
// members. The renderer never writes a source.

import type { Cell, CursorPosition, Selection } from '../core/Cell';

export interface RenderSource {
  /**
   * The rows in view plus `extraTop` rows above and `extraBottom` below. Rows should hold at
   * least the view's column count; missing rows and cells draw as default blanks.
   */
  getVisibleGrid(extraTop: number, extraBottom: number): readonly (readonly Cell[])[];
  /** Smooth-scroll fraction beyond `viewportOffset`, CSS pixels. */
  readonly viewportPixelOffset: number;
  /** Rows the view is scrolled back from the live screen. */
  readonly viewportOffset: number;
  /** Rows of history above the live screen; with `viewportOffset` it turns drawn rows into buffer rows. */
  readonly scrollbackLength: number;
  readonly selection: Selection | null;
  readonly searchMatches: readonly Selection[] | null;
  readonly cursor: Readonly<CursorPosition>;
  readonly cursorHidden: boolean;
  /** Rows at the bottom of the view that do not move with the smooth-scroll fraction (a status line). */
  readonly stickyBottomRows?: number;
}
