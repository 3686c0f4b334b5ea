// What end-to-end tests read of the newest file-tree pane, published on
// `window.__pendraFileTreeTest` only while the page is driven by WebDriver
// (`navigator.webdriver`). It only reads.

import type { FileTreeController } from './FileTreeController';

export interface FileTreeTestHook {
  root(): string | null;
  /** The rows as drawn, status row last. */
  rows(): string[];
  selectedPath(): string | null;
  /** The status row's two halves. */
  status(): { left: string; right: string };
  /** The screen row showing an entry, or -1 when it is not in view. */
  screenRowOf(path: string): number;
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
    status: () => ({ left: controller.model.statusLeft, right: controller.model.statusRight }),
    screenRowOf: (path: string) => {
      const index = controller.entries.findIndex((e) => e.path === path);
      const row = index - controller.model.topRow;
      return index < 0 || row >= controller.model.listRows ? -1 : row;
    },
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
