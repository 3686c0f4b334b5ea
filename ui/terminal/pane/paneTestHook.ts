// What end-to-end tests and benchmarks read of the newest terminal pane, published on
// `window.__pendraTest` only while the page is driven by WebDriver (`navigator.webdriver`).
// It reads; it never writes to the screen or the session.

import type { TerminalScreen } from '../core/TerminalScreen';
import type { PtyOutputClient } from './PtyOutputClient';

export interface PendraTestHook {
  /** The visible rows, trailing blanks removed. */
  screenLines(): string[];
  size(): { rows: number; cols: number };
  cursor(): { row: number; col: number };
  /** The newest prompt mark the shell integration wrote (buffer row), if any is kept. */
  lastPromptMark(): { type: string; row: number } | null;
  isAtPrompt(): boolean;
  /** Output received and not yet parsed. */
  backlogBytes(): number;
  sessionId(): string | null;
}

declare global {
  interface Window {
    __pendraTest?: PendraTestHook;
  }
}

/**
 * Writes the cell size in CSS pixels on the pane's canvas (`data-cell-width`,
 * `data-cell-height`) for tests that find a cell on screen: the canvas's box may be larger than
 * its grid (its drawing buffer keeps room to spare while a divider is dragged), so the box
 * divided by rows and columns is not a cell. Only while the page is driven by WebDriver.
 */
export function markCellSizeForTests(
  canvas: HTMLCanvasElement,
  cellWidth: number,
  cellHeight: number,
): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  canvas.dataset.cellWidth = String(cellWidth);
  canvas.dataset.cellHeight = String(cellHeight);
}

export function publishPaneForTests(screen: TerminalScreen, client: PtyOutputClient): () => void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return () => {};
  const hook: PendraTestHook = Object.freeze({
    screenLines: () => screen.getVisibleGrid().map((cells) => screen.visibleRowText(cells)),
    size: () => ({ rows: screen.rows, cols: screen.cols }),
    cursor: () => ({ row: screen.cursor.row, col: screen.cursor.col }),
    lastPromptMark: () => {
      const mark = screen.promptMarkers[screen.promptMarkers.length - 1];
      return mark ? { type: mark.type, row: mark.row } : null;
    },
    isAtPrompt: () => screen.isAtPrompt(),
    backlogBytes: () => client.backlogBytes,
    sessionId: () => client.sessionIdRef.current,
  });
  window.__pendraTest = hook;
  return () => {
    if (window.__pendraTest === hook) delete window.__pendraTest;
  };
}
