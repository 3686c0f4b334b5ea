// Keeps a tab's activity flag on while output keeps coming: every batch restarts the tab's timer,
// and the flag goes off once no batch has arrived for `activityHoldMs`.

/** Long enough to bridge the pauses of a shell printing steadily, short enough to show it stopped. */
export const activityHoldMs = 1400;

export interface TimerFunctions {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ActivityTimers {
  /** Restarts the tab's timer; `onQuiet` runs for the tab once the timer fires. */
  touch(tabId: string): void;
  /** Cancels every running timer (when the shell goes away). */
  dispose(): void;
}

export function createActivityTimers(
  onQuiet: (tabId: string) => void,
  timers: TimerFunctions = {
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
  holdMs: number = activityHoldMs,
): ActivityTimers {
  const running = new Map<string, unknown>();
  return {
    touch(tabId) {
      if (running.has(tabId)) timers.clearTimeout(running.get(tabId));
      running.set(
        tabId,
        timers.setTimeout(() => {
          running.delete(tabId);
          onQuiet(tabId);
        }, holdMs),
      );
    },
    dispose() {
      for (const handle of running.values()) timers.clearTimeout(handle);
      running.clear();
    },
  };
}
