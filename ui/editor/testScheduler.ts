// A hand-driven clock, frame and timer source for the editor's node tests.

import type { PaneScheduler } from '../terminal/pane/PaneScheduler';

export interface ManualScheduler extends PaneScheduler {
  time: number;
  /** Runs the tasks posted so far, then the frames requested so far. */
  runFrames(): void;
  /** Moves the clock on, running timers that come due, in order. */
  advance(ms: number): void;
}

export function manualScheduler(): ManualScheduler {
  let next = 1;
  const frames = new Map<number, () => void>();
  const tasks = new Map<number, () => void>();
  const timers = new Map<number, { at: number; callback: () => void }>();
  const scheduler: ManualScheduler = {
    time: 0,
    now: () => scheduler.time,
    requestFrame(callback) {
      frames.set(next, callback);
      return next++;
    },
    cancelFrame: (handle) => void frames.delete(handle),
    setTimer(callback, ms) {
      timers.set(next, { at: scheduler.time + ms, callback });
      return next++;
    },
    clearTimer: (handle) => void timers.delete(handle),
    postTask(callback) {
      tasks.set(next, callback);
      return next++;
    },
    cancelTask: (handle) => void tasks.delete(handle),
    runFrames() {
      const posted = [...tasks.values()];
      tasks.clear();
      for (const callback of posted) callback();
      const due = [...frames.values()];
      frames.clear();
      for (const callback of due) callback();
    },
    advance(ms) {
      const end = scheduler.time + ms;
      for (;;) {
        const due = [...timers.entries()]
          .filter(([, t]) => t.at <= end)
          .sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        scheduler.time = due[1].at;
        due[1].callback();
      }
      scheduler.time = end;
    },
  };
  return scheduler;
}
