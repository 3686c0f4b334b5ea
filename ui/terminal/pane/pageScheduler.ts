// The page's clock, display frames and timers for the pane. Callbacks are always wrapped in a
// function of our own: under the page's content security policy WebKitGTK was seen not to run
// a timer handed a promise's resolve function directly.
import type { PaneScheduler } from './PtyOutputClient';

export const pageScheduler: PaneScheduler = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (callback, ms) => window.setTimeout(() => callback(), ms),
  clearTimer: (handle) => window.clearTimeout(handle),
};
