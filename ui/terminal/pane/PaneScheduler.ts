// Time as the pane sees it: a monotonic clock, display frames and timers, handed in so the
// pane's modules run in node tests with a hand-driven stand-in.

export interface PaneScheduler {
  /** Milliseconds of a monotonic clock. */
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
}

/**
 * The page's clock, frames and timers. Callbacks are always wrapped in a function of our own:
 * under the page's content security policy WebKitGTK was seen not to run a timer handed a
 * promise's resolve function directly.
 */
export const pageScheduler: PaneScheduler = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (callback, ms) => window.setTimeout(() => callback(), ms),
  clearTimer: (handle) => window.clearTimeout(handle),
};
