// The interface's diagnostics entry point for the code that reports: a function of this type
// is handed to the terminal pane and the settings store (tests hand in their own), and the
// page's `logDiagnostic` records into the window's diagnostics ring, which echoes to the
// console, forwards warnings and errors to the application log and keeps them for the
// settings window. Logging never fails its caller.
import { recordDiagnostic, type DiagnosticLevel } from './diagnostics';

export type { DiagnosticLevel } from './diagnostics';

export type LogDiagnostic = (
  level: DiagnosticLevel,
  scope: string,
  message: string,
  detail?: unknown,
) => void;

/** The page's logger: the window's diagnostics ring. */
export const logDiagnostic: LogDiagnostic = (level, scope, message, detail) =>
  recordDiagnostic(level, scope, message, detail);
