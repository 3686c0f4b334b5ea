// What end-to-end tests read of the newest file-tree pane, published on
// `window.__pendraFileTreeTest` only while the page is driven by WebDriver
// (`navigator.webdriver`). It only reads.

import type { FileTreeController } from './FileTreeController';

export interface FileTreeTestHook {
  root(): string | null;
  /** The rows as drawn, status row last. */
  rows(): string[];
  selectedPath(): string | null;
  /** Frames the renderer has drawn. */
  framesDrawn(): number;
  /** Listings still on their way. */
  busy(): boolean;
  /** Canvas-relative size of one cell, CSS pixels. */
  geometry(): { cellWidth: number; cellHeight: number };
}

declare global {
  interface Window {
    __pendraFileTreeTest?: FileTreeTestHook;
  }
}

export function publishFileTreeForTests(controller: FileTreeController): () => void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return () => {};
  const hook: FileTreeTestHook = Object.freeze({
    root: () => controller.root,
    rows: () => controller.rowTexts(),
    selectedPath: () => controller.selectedPath,
    framesDrawn: () => controller.framesDrawn,
    busy: () => controller.listing.size > 0,
    geometry: () => ({
      cellWidth: controller.renderer?.cellWidth ?? 0,
      cellHeight: controller.renderer?.cellHeight ?? 0,
    }),
  });
  window.__pendraFileTreeTest = hook;
  return () => {
    if (window.__pendraFileTreeTest === hook) delete window.__pendraFileTreeTest;
  };
}
