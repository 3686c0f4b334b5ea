// The page's first terminal frames. Work that shows nothing the user waits for at start (the
// tab bar's first render, which is long; the welcome guide of a first start, whose render and
// first paint held the page for 100 ms and more) waits until the terminal panes shown at start
// have drawn their first frame or given up: run beside their renderers' set-up steps, its
// pieces took turns with them and the first prompt came that much later.

export interface FirstFrames {
  /**
   * A terminal pane begins building its first renderer; the answer is called once it has drawn
   * its first frame, failed or been given up (later calls do nothing). After the first frames
   * have settled, a hold is no hold.
   */
  hold(): () => void;
  /**
   * Runs `callback` once no first renderer is being built (at once when none is); the answer
   * calls it off. From then on the first frames are settled for the page's life.
   */
  whenSettled(callback: () => void): () => void;
}

export function createFirstFrames(): FirstFrames {
  let building = 0;
  let settled = false;
  const waiting = new Set<() => void>();

  const settle = () => {
    settled = true;
    const callbacks = [...waiting];
    waiting.clear();
    for (const callback of callbacks) callback();
  };

  return {
    hold() {
      if (settled) return () => {};
      building++;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        building--;
        if (building === 0 && waiting.size > 0) settle();
      };
    },
    whenSettled(callback) {
      if (settled || building === 0) {
        settled = true;
        callback();
        return () => {};
      }
      waiting.add(callback);
      return () => waiting.delete(callback);
    },
  };
}

export interface FirstFramesTimers {
  setTimeout(run: () => void, ms: number): number;
  clearTimeout(id: number | undefined): void;
}

/**
 * Runs `callback` once, when `frames` have settled or `latestMs` from now, whichever comes
 * first (a renderer that neither draws nor fails must not keep the work back for good); the
 * answer calls it off.
 */
export function afterFirstFrames(
  frames: FirstFrames,
  latestMs: number,
  callback: () => void,
  timers: FirstFramesTimers = window,
): () => void {
  let done = false;
  let stopWaiting = () => {};
  const run = () => {
    if (done) return;
    done = true;
    timers.clearTimeout(latest);
    stopWaiting();
    callback();
  };
  const latest = timers.setTimeout(run, latestMs);
  stopWaiting = frames.whenSettled(run);
  return () => {
    done = true;
    timers.clearTimeout(latest);
    stopWaiting();
  };
}

/** The page's own. */
export const firstFrames: FirstFrames = createFirstFrames();
