// The interface's diagnostics entry point: every entry goes to the console; warnings and errors
// also go to the application log (the native `application_log_write`, with the scope as its
// source), so a fault seen in the field leaves a line on disk. Logging never fails its caller.
import { invokeRaw } from '../../bridge/invoke';
import { hasNativeBridge } from '../../bridge/native';

export type DiagnosticLevel = 'info' | 'warn' | 'error';

export type LogDiagnostic = (
  level: DiagnosticLevel,
  scope: string,
  message: string,
  detail?: unknown,
) => void;

export interface DiagnosticSinks {
  console: Pick<Console, 'info' | 'warn' | 'error'>;
  /** Appends one line to the application log; may reject. Absent outside pendra. */
  writeApplicationLog?: (
    level: DiagnosticLevel,
    source: string,
    message: string,
  ) => Promise<unknown>;
}

/** The text of a detail: an error's stack (else its message), any other value's text. */
export function detailText(detail: unknown): string {
  if (detail instanceof Error) return detail.stack ?? detail.message;
  if (typeof detail === 'string') return detail;
  try {
    const json = JSON.stringify(detail);
    if (json !== undefined) return json;
  } catch {
    // A value JSON cannot write (a cycle, a big integer) still has a text of its own.
  }
  return String(detail);
}

export function createDiagnosticLogger(sinks: DiagnosticSinks): LogDiagnostic {
  return (level, scope, message, detail) => {
    try {
      const line = `[${scope}] ${message}`;
      const write = sinks.console[level];
      if (detail === undefined) write(line);
      else write(line, detail);
      if (level === 'info' || !sinks.writeApplicationLog) return;
      const text = detail === undefined ? message : `${message}: ${detailText(detail)}`;
      // The log's own failure is reported on the console only: logging it would loop.
      sinks
        .writeApplicationLog(level, scope, text)
        .catch((error: unknown) => sinks.console.warn('application log write failed', error));
    } catch {
      // Diagnostics must never break the code that reports.
    }
  };
}

/** The page's logger: the console, and the application log when running inside pendra. */
export const logDiagnostic: LogDiagnostic = createDiagnosticLogger({
  console,
  writeApplicationLog: (level, source, message) =>
    hasNativeBridge()
      ? invokeRaw('application_log_write', { level, source, message })
      : Promise.resolve(null),
});
