// Time as the pane sees it: a monotonic clock, display frames, timers and tasks, handed in so
// the pane's modules run in node tests with a hand-driven stand-in.

export interface PaneScheduler {
  /** Milliseconds of a monotonic clock. */
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
  /**
   * Runs `callback` in a task of its own as soon as the page's event loop gets to it: after the
   * input and messages already waiting, without a timer's minimum delay and without waiting for
   * a display frame.
   */
  postTask(callback: () => void): number;
  cancelTask(handle: number): void;
}

const tasks = new Map<number, () => void>();
let nextTask = 1;
let taskPort: MessagePort | null = null;

function postToPage(callback: () => void): number {
  if (taskPort === null) {
    const channel = new MessageChannel();
    channel.port1.onmessage = (event: MessageEvent<number>) => {
      const task = tasks.get(event.data);
      tasks.delete(event.data);
      task?.();
    };
    taskPort = channel.port2;
  }
  const handle = nextTask++;
  tasks.set(handle, callback);
  taskPort.postMessage(handle);
  return handle;
}

/**
 * The page's clock, frames, timers and tasks. Callbacks are always wrapped in a function of our
 * own: under the page's content security policy WebKitGTK was seen not to run a timer handed a
 * promise's resolve function directly.
 */
export const pageScheduler: PaneScheduler = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(() => callback()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (callback, ms) => window.setTimeout(() => callback(), ms),
  clearTimer: (handle) => window.clearTimeout(handle),
  postTask: postToPage,
  cancelTask: (handle) => tasks.delete(handle),
};

/** A performance mark for the start-up profile (a no-op where the page has none). */
export function markStartUp(name: string): void {
  globalThis.performance?.mark?.(name);
}
