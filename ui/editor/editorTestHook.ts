// What end-to-end tests and benchmarks read of the newest editor pane, published on
// `window.__pendraEditorTest` only while the page is driven by WebDriver (`navigator.webdriver`).
// It reads, apart from `scrollTo`, which the scrolling benchmark uses to page through a file.

import type { EditorController } from './EditorController';

export interface EditorTestHook {
  loaded(): boolean;
  caret(): { line: number; ch: number };
  selection(): { start: { line: number; ch: number }; end: { line: number; ch: number } } | null;
  lineCount(): number;
  topLine(): number;
  status(): { left: string; right: string };
  dirty(): boolean;
  /** The text of the rows in view as drawn (gutter included), status row last. */
  rows(): string[];
  message(): string | null;
  diskConflict(): string | null;
  /** Canvas-relative geometry of one cell and the gutter, CSS pixels. */
  geometry(): { cellWidth: number; cellHeight: number; gutterWidth: number; textRows: number };
  /** Frames the renderer has drawn, and the page clock when the last one was submitted. */
  framesDrawn(): number;
  lastDrawnAt(): number;
  scrollTo(position: number): void;
  scrollPosition(): number;
  /** The renderer's statistics (frame timing among them). */
  rendererStats(): unknown;
}

declare global {
  interface Window {
    __pendraEditorTest?: EditorTestHook;
  }
}

export function publishEditorForTests(controller: EditorController): () => void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return () => {};
  const hook: EditorTestHook = Object.freeze({
    loaded: () => controller.state.loaded,
    caret: () => ({ ...(controller.model?.caret ?? { line: 0, ch: 0 }) }),
    selection: () => controller.model?.orderedSelection() ?? null,
    lineCount: () => controller.model?.lineCount ?? 0,
    topLine: () => controller.model?.topLine ?? 0,
    status: () => ({
      left: controller.model?.statusLeft ?? '',
      right: controller.model?.statusRight ?? '',
    }),
    dirty: () => controller.dirty,
    rows: () =>
      (controller.model?.getVisibleGrid(0, 0) ?? []).map((row) =>
        row
          .filter((cell) => cell.width !== 0)
          .map((cell) => cell.char)
          .join('')
          .trimEnd(),
      ),
    message: () => controller.state.message?.text ?? null,
    diskConflict: () => controller.state.diskConflict,
    geometry: () => ({
      cellWidth: controller.renderer?.cellWidth ?? 0,
      cellHeight: controller.renderer?.cellHeight ?? 0,
      gutterWidth: controller.model?.gutterWidth ?? 0,
      textRows: controller.model?.textRows ?? 0,
    }),
    framesDrawn: () => controller.framesDrawn,
    lastDrawnAt: () => controller.lastDrawnAt,
    scrollTo: (position: number) => controller.scrollTo(position),
    scrollPosition: () => controller.scrollPosition,
    rendererStats: () => controller.renderer?.getStats(),
  });
  window.__pendraEditorTest = hook;
  return () => {
    if (window.__pendraEditorTest === hook) delete window.__pendraEditorTest;
  };
}
