import { describe, expect, it, vi } from 'vitest';
import {
  createRendererHealth,
  STARTUP_BLOCK_THRESHOLD_MS,
  STARTUP_WATCH_INTERVAL_MS,
  STARTUP_WATCH_MS,
  watchStartup,
} from './rendererHealth';

function setup() {
  let now = 0;
  let hidden = false;
  let root: {
    children: { length: number };
    getBoundingClientRect(): { width: number; height: number };
  } | null = {
    children: { length: 1 },
    getBoundingClientRect: () => ({ width: 800, height: 600 }),
  };
  const ring = {
    recordDiagnostic: vi.fn(),
    recordCrash: vi.fn(),
    takeChangedBreadcrumbs: vi.fn((): string[] | undefined => undefined),
  };
  const heartbeat = vi.fn((..._args: [string[] | undefined, boolean]) =>
    Promise.resolve(null as unknown),
  );
  const health = createRendererHealth({
    ring,
    now: () => now,
    isHidden: () => hidden,
    root: () => root as unknown as Element,
    url: () => 'pendra://app/index.html',
    heartbeat,
  });
  return {
    health,
    ring,
    heartbeat,
    advance(ms: number) {
      now += ms;
      health.tick();
    },
    setHidden: (value: boolean) => (hidden = value),
    setRoot: (children: number, width: number, height: number) =>
      (root = { children: { length: children }, getBoundingClientRect: () => ({ width, height }) }),
    removeRoot: () => (root = null),
  };
}

describe('stall rule', () => {
  it.each([
    [1000 + 2500, true, 'Main thread blocked for 2500ms'],
    [1000 + 2000, false, ''],
    [1000 + 29_999, true, 'Main thread blocked for 29999ms'],
    [1000 + 30_000, false, ''],
    [1000 + 40_000, false, ''],
  ])('a tick %i ms after the last', (gap, reported, message) => {
    const s = setup();
    s.advance(gap);
    if (reported)
      expect(s.ring.recordDiagnostic).toHaveBeenCalledWith('warn', 'renderer.stall', message);
    else expect(s.ring.recordDiagnostic).not.toHaveBeenCalled();
  });

  it('reports nothing while the page is hidden, and measures from the previous tick', () => {
    const s = setup();
    s.setHidden(true);
    s.advance(5000);
    expect(s.ring.recordDiagnostic).not.toHaveBeenCalled();
    s.setHidden(false);
    s.advance(1000);
    expect(s.ring.recordDiagnostic).not.toHaveBeenCalled();
  });
});

describe('blank rule', () => {
  it('records one crash on the second blank tick and one "painted again" after it', () => {
    const s = setup();
    s.setRoot(0, 800, 600);
    s.advance(1000);
    expect(s.ring.recordCrash).not.toHaveBeenCalled();
    s.advance(1000);
    s.advance(1000);
    expect(s.ring.recordCrash.mock.calls).toEqual([
      [
        'renderer.blank',
        'App root has no children — window is blank',
        'children=0 size=800x600 url=pendra://app/index.html',
      ],
    ]);
    s.setRoot(1, 800, 600);
    s.advance(1000);
    s.advance(1000);
    expect(s.ring.recordDiagnostic.mock.calls).toEqual([
      ['warn', 'renderer.blank', 'Window painted again'],
    ]);
  });

  it('calls a root of zero size blank, and one blank tick between painted ones nothing', () => {
    const s = setup();
    s.setRoot(2, 0, 0);
    s.advance(1000);
    s.setRoot(2, 10, 0);
    s.advance(1000);
    s.setRoot(2, 0, 0);
    s.advance(1000);
    expect(s.ring.recordCrash).not.toHaveBeenCalled();
    s.advance(1000);
    expect(s.ring.recordCrash).toHaveBeenCalledWith(
      'renderer.blank',
      'App root has zero size — window is blank',
      'children=2 size=0x0 url=pendra://app/index.html',
    );
  });

  it('skips the check without a root element', () => {
    const s = setup();
    s.removeRoot();
    for (let i = 0; i < 3; i++) s.advance(1000);
    expect(s.ring.recordCrash).not.toHaveBeenCalled();
  });
});

describe('heartbeat', () => {
  it('goes out every tick with the breadcrumbs only when they changed, and the hidden flag', () => {
    const s = setup();
    s.ring.takeChangedBreadcrumbs.mockReturnValueOnce(['10:00:00.000 ui: a']);
    s.advance(1000);
    s.setHidden(true);
    s.advance(1000);
    expect(s.heartbeat.mock.calls).toEqual([
      [['10:00:00.000 ui: a'], false],
      [undefined, true],
    ]);
  });

  it('ignores a failing heartbeat', async () => {
    const s = setup();
    s.heartbeat.mockImplementation(() => Promise.reject(new Error('gone')));
    expect(() => s.advance(1000)).not.toThrow();
    await Promise.resolve();
    s.heartbeat.mockImplementation(() => {
      throw new Error('no bridge');
    });
    expect(() => s.advance(1000)).not.toThrow();
  });
});

describe('watchStartup', () => {
  /** Runs the watch with each timer firing `delays[i]` ms after it was set (then 20 ms). */
  function run(delays: number[]) {
    let now = 0;
    const timers: (() => void)[] = [];
    const ring = { recordDiagnostic: vi.fn() };
    watchStartup({ ring, now: () => now, setTimer: (step) => timers.push(step) });
    for (let i = 0; timers.length > 0; i++) {
      now += delays[i] ?? STARTUP_WATCH_INTERVAL_MS;
      (timers.shift() as () => void)();
    }
    return { ring, now };
  }

  it('warns once, after the watch, of the longest hold-up when it passed the threshold', () => {
    const { ring, now } = run([20, 20, 20 + 450, 20, 20 + 180, 20]);
    expect(now).toBeGreaterThanOrEqual(STARTUP_WATCH_MS);
    expect(ring.recordDiagnostic).toHaveBeenCalledTimes(1);
    expect(ring.recordDiagnostic).toHaveBeenCalledWith(
      'warn',
      'renderer.stall',
      'Main thread blocked for 450ms during start-up (until 510ms)',
    );
  });

  it('stays silent when nothing held the page up longer than the threshold', () => {
    const { ring } = run([20 + STARTUP_BLOCK_THRESHOLD_MS, 25, 20 + 60]);
    expect(ring.recordDiagnostic).not.toHaveBeenCalled();
  });
});
