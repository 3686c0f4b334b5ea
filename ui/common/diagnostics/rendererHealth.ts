// The renderer health tick: once a second the page checks that its script thread was not held
// up (a late tick is a stall), that its root element still shows something (a blank window is
// a crash worth recording), and sends its heartbeat to the native watchdog, which logs a
// window whose heartbeats stop.
import type { DiagnosticsRing } from './diagnosticsRing';

export const HEARTBEAT_INTERVAL_MS = 1_000;
export const STALL_THRESHOLD_MS = 2_000;
export const STALL_CEILING_MS = 30_000;
export const BLANK_CHECKS = 2;
/** The start-up watch: a timer this often, for this long after the page starts. */
export const STARTUP_WATCH_INTERVAL_MS = 20;
export const STARTUP_WATCH_MS = 20_000;
/** A start-up hold-up longer than this is worth a warning. */
export const STARTUP_BLOCK_THRESHOLD_MS = 100;

export interface RendererHealthDependencies {
  ring: Pick<DiagnosticsRing, 'recordDiagnostic' | 'recordCrash' | 'takeChangedBreadcrumbs'>;
  /** The page's monotonic clock (`performance.now()`). */
  now(): number;
  isHidden(): boolean;
  /** The element with the id "root", or null. */
  root(): Element | null;
  url(): string;
  /** `application_heartbeat`; absent outside the application's webview. */
  heartbeat?: (breadcrumbs: string[] | undefined, hidden: boolean) => Promise<unknown>;
}

export interface RendererHealth {
  tick(): void;
  /** Sends a heartbeat now (the visibility changed). */
  beat(): void;
}

export function createRendererHealth(deps: RendererHealthDependencies): RendererHealth {
  let last = deps.now();
  let blankTicks = 0;
  let blankReported = false;

  function beat() {
    if (!deps.heartbeat) return;
    try {
      deps.heartbeat(deps.ring.takeChangedBreadcrumbs(), deps.isHidden()).catch(() => {});
    } catch {
      // A missing bridge is no reason to stop ticking.
    }
  }

  function checkBlank() {
    const root = deps.root();
    if (!root) return;
    const children = root.children.length;
    const { width, height } = root.getBoundingClientRect();
    const zeroSize = width === 0 && height === 0;
    if (children > 0 && !zeroSize) {
      if (blankReported)
        deps.ring.recordDiagnostic('warn', 'renderer.blank', 'Window painted again');
      blankTicks = 0;
      blankReported = false;
      return;
    }
    blankTicks++;
    if (blankTicks >= BLANK_CHECKS && !blankReported) {
      blankReported = true;
      deps.ring.recordCrash(
        'renderer.blank',
        children === 0
          ? 'App root has no children — window is blank'
          : 'App root has zero size — window is blank',
        `children=${children} size=${width}x${height} url=${deps.url()}`,
      );
    }
  }

  return {
    tick() {
      try {
        const now = deps.now();
        const lateness = now - last - HEARTBEAT_INTERVAL_MS;
        last = now;
        // A tick 30 s late or more is a sleep of the computer or a suspended page, not a stall.
        if (lateness > STALL_THRESHOLD_MS && lateness < STALL_CEILING_MS && !deps.isHidden())
          deps.ring.recordDiagnostic(
            'warn',
            'renderer.stall',
            `Main thread blocked for ${Math.round(lateness)}ms`,
          );
        checkBlank();
      } catch {
        // The heartbeat below still goes out.
      }
      beat();
    },
    beat,
  };
}

export interface StartupWatchDependencies {
  ring: Pick<DiagnosticsRing, 'recordDiagnostic'>;
  now(): number;
  setTimer(run: () => void, ms: number): void;
}

/**
 * The page's start-up, watched closely: for its first seconds a timer every few milliseconds,
 * whose lateness is how long the page's main thread was held up by what ran before it (a timer
 * runs only between tasks; the first one waits for the whole bundle to be evaluated). The
 * one-second stall check sees only hold-ups of seconds; this one records, once, the longest
 * hold-up of the start when it passed the threshold ("renderer.stall").
 */
export function watchStartup(deps: StartupWatchDependencies): void {
  const start = deps.now();
  let last = start;
  let longest = 0;
  let endedAt = 0;
  const step = () => {
    try {
      const now = deps.now();
      const late = now - last - STARTUP_WATCH_INTERVAL_MS;
      if (late > longest) {
        longest = late;
        endedAt = now;
      }
      last = now;
      if (now - start < STARTUP_WATCH_MS) {
        deps.setTimer(step, STARTUP_WATCH_INTERVAL_MS);
        return;
      }
      if (longest > STARTUP_BLOCK_THRESHOLD_MS)
        deps.ring.recordDiagnostic(
          'warn',
          'renderer.stall',
          `Main thread blocked for ${Math.round(longest)}ms during start-up (until ${Math.round(endedAt)}ms)`,
        );
    } catch {
      // Watching never breaks the page.
    }
  };
  deps.setTimer(step, STARTUP_WATCH_INTERVAL_MS);
}
