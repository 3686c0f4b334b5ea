// What the page records without being asked: console errors and warnings, uncaught script
// errors and unhandled promise rejections; and the moment the page goes away, when the ring
// is written out and recording stops.
import type { DiagnosticsRing } from './diagnosticsRing';

export const CONSOLE_MESSAGE_LIMIT = 500;

type CaptureRing = Pick<
  DiagnosticsRing,
  'recordDiagnostic' | 'recordCrash' | 'isEchoing' | 'markUnloading' | 'clearUnloading'
>;

function consoleMessage(first: unknown): string {
  let text: string;
  if (first instanceof Error) text = first.message;
  else if (typeof first === 'string') text = first;
  else {
    try {
      text = JSON.stringify(first, null, 2) ?? String(first);
    } catch {
      text = String(first);
    }
  }
  return text.slice(0, CONSOLE_MESSAGE_LIMIT);
}

function consoleDetails(args: unknown[]): unknown {
  const [first, ...rest] = args;
  if (first instanceof Error) return first.stack ?? first.message;
  if (rest.length === 0) return undefined;
  return rest.length === 1 ? rest[0] : rest;
}

/** Replaces `target.error` and `target.warn` by functions that also record what they print. */
export function captureConsole(target: Pick<Console, 'error' | 'warn'>, ring: CaptureRing): void {
  for (const level of ['error', 'warn'] as const) {
    const original = target[level];
    target[level] = (...args: unknown[]) => {
      original.apply(target, args);
      if (ring.isEchoing()) return;
      ring.recordDiagnostic(level, 'console', consoleMessage(args[0]), consoleDetails(args));
    };
  }
}

/** Records uncaught errors and rejections of `target`, and stops recording as the page leaves. */
export function captureErrors(target: Window, ring: CaptureRing): void {
  target.addEventListener('error', (event: ErrorEvent) => {
    const where = [event.filename, event.lineno, event.colno].join(':');
    ring.recordCrash(
      'window.error',
      event.message || 'Unhandled window error',
      event.error instanceof Error || (event.error !== undefined && event.error !== null)
        ? event.error
        : where,
    );
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    ring.recordDiagnostic('error', 'window.rejection', 'Unhandled promise rejection', event.reason);
  });
  const leaving = () => ring.markUnloading();
  target.addEventListener('beforeunload', leaving);
  target.addEventListener('pagehide', leaving);
}
