// Frame timing: the CPU time of the last 60 frames and a count of slow frames since creation,
// so a pane can tell when its rendering is degraded.

/** A frame slower than one refresh at 60 Hz. */
export const SLOW_FRAME_MS = 16.67;
const RING_SIZE = 60;

export interface FrameTiming {
  avgMs: number;
  maxMs: number;
  p95Ms: number;
  slowFrames: number;
  /** Frames in the ring (at most 60). */
  totalFrames: number;
}

const twoDecimals = (ms: number) => Math.round(ms * 100) / 100;

export class FrameStats {
  readonly frameTimes = new Float64Array(RING_SIZE);
  writeIndex = 0;
  fillCount = 0;
  slowFrameCount = 0;

  record(durationMs: number): void {
    this.frameTimes[this.writeIndex] = durationMs;
    this.writeIndex = (this.writeIndex + 1) % RING_SIZE;
    this.fillCount = Math.min(RING_SIZE, this.fillCount + 1);
    if (durationMs > SLOW_FRAME_MS) this.slowFrameCount++;
  }

  summary(): FrameTiming {
    const n = this.fillCount;
    const times = Array.from(this.frameTimes.subarray(0, n)).sort((a, b) => a - b);
    const sum = times.reduce((total, t) => total + t, 0);
    return {
      avgMs: n === 0 ? 0 : twoDecimals(sum / n),
      maxMs: n === 0 ? 0 : twoDecimals(times[n - 1] as number),
      p95Ms: n === 0 ? 0 : twoDecimals(times[Math.floor(n * 0.95)] as number),
      slowFrames: this.slowFrameCount,
      totalFrames: n,
    };
  }
}
