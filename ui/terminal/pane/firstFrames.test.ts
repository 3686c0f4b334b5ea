import { describe, expect, it, vi } from 'vitest';
import { createFirstFrames } from './firstFrames';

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
