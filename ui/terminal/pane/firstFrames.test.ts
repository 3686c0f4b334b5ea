import { describe, expect, it, vi } from 'vitest';
import { afterFirstFrames, createFirstFrames, type FirstFramesTimers } from './firstFrames';

describe('the first terminal frames', () => {
  it('run the waiting work once, when the last pane building its first renderer is done', () => {
    const frames = createFirstFrames();
    const first = frames.hold();
    const second = frames.hold();
    const work = vi.fn();
    frames.whenSettled(work);
    first();
    first(); // a pane that ends its set-up twice (built, then unmounted) counts once
    expect(work).not.toHaveBeenCalled();
    second();
    expect(work).toHaveBeenCalledTimes(1);
    second();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('do not hold up work when no pane is building, nor once they have settled', () => {
    const frames = createFirstFrames();
    const early = vi.fn();
    frames.whenSettled(early);
    expect(early).toHaveBeenCalledTimes(1);
    // A pane shown later (another tab) does not hold the page's later work back.
    const later = frames.hold();
    const work = vi.fn();
    frames.whenSettled(work);
    expect(work).toHaveBeenCalledTimes(1);
    later();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('drop work that was called off before the frames settled', () => {
    const frames = createFirstFrames();
    const release = frames.hold();
    const dropped = vi.fn();
    const kept = vi.fn();
    const stop = frames.whenSettled(dropped);
    frames.whenSettled(kept);
    stop();
    release();
    expect(dropped).not.toHaveBeenCalled();
    expect(kept).toHaveBeenCalledTimes(1);
  });
});

/** Timers run by hand: `fire` runs the ones still set. */
function manualTimers() {
  const set = new Map<number, () => void>();
  let next = 1;
  const timers: FirstFramesTimers = {
    setTimeout(run) {
      set.set(next, run);
      return next++;
    },
    clearTimeout(id) {
      if (id !== undefined) set.delete(id);
    },
  };
  const fire = () => {
    const due = [...set.values()];
    set.clear();
    for (const run of due) run();
  };
  return { timers, fire, pending: () => set.size };
}

describe('work after the first terminal frames', () => {
  // Whichever comes first runs the work, once; what comes after does nothing.
  it.each([
    ['the frames settle first', ['settle', 'timeout']],
    ['the latest moment comes first', ['timeout', 'settle']],
  ] as const)('runs once when %s', (_, order) => {
    const frames = createFirstFrames();
    const release = frames.hold();
    const { timers, fire, pending } = manualTimers();
    const work = vi.fn();
    afterFirstFrames(frames, 2000, work, timers);
    expect(work).not.toHaveBeenCalled();
    for (const event of order) {
      if (event === 'settle') release();
      else fire();
      expect(work).toHaveBeenCalledTimes(1);
    }
    // No timer is left behind to run it again.
    expect(pending()).toBe(0);
  });

  it('runs at once when nothing is being built, and never once called off', () => {
    const idle = manualTimers();
    const atOnce = vi.fn();
    afterFirstFrames(createFirstFrames(), 2000, atOnce, idle.timers);
    expect(atOnce).toHaveBeenCalledTimes(1);
    expect(idle.pending()).toBe(0);

    const frames = createFirstFrames();
    const release = frames.hold();
    const { timers, fire } = manualTimers();
    const dropped = vi.fn();
    afterFirstFrames(frames, 2000, dropped, timers)();
    release();
    fire();
    expect(dropped).not.toHaveBeenCalled();
  });
});
