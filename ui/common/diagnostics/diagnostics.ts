// This page's diagnostics: the one ring of the window and the operations the rest of the
// interface uses on it. Every window keeps its own ring; the windows share only the storage key.
import { invokeRaw } from '../../bridge/invoke';
import { hasNativeBridge } from '../../bridge/native';
import { captureConsole, captureErrors } from './capture';
import {
  createDiagnosticsRing,
  type DiagnosticEntry,
  type DiagnosticLevel,
  type DiagnosticsRing,
} from './diagnosticsRing';
import { createRendererHealth, HEARTBEAT_INTERVAL_MS, watchStartup } from './rendererHealth';

export type { DiagnosticEntry, DiagnosticLevel } from './diagnosticsRing';

/** Whether the page runs inside the application's webview (the native bridge is there). */
export const isAppShell = (): boolean => hasNativeBridge();

// Taken when this module loads, before the console capture replaces them: the ring's echo
// and its own failure reports must not be recorded again.
const originalConsole = {
  info: console.info.bind(console),
  warn: console.warn.bind(console),
  error: console.error.bind(console),
};

let pageRing: DiagnosticsRing | undefined;

function ring(): DiagnosticsRing {
  pageRing ??= createDiagnosticsRing({
    storage: () => (typeof localStorage === 'undefined' ? undefined : localStorage),
    console: originalConsole,
    writeAppLog: (level, source, message) =>
      isAppShell()
        ? invokeRaw('application_log_write', { level, source, message })
        : Promise.resolve(null),
    randomId: () => crypto.randomUUID(),
  });
  return pageRing;
}

export const recordDiagnostic = (
  level: DiagnosticLevel,
  scope: string,
  message: string,
  details?: unknown,
): void => ring().recordDiagnostic(level, scope, message, details);
export const recordCrash = (scope: string, message: string, details?: unknown): void =>
  ring().recordCrash(scope, message, details);
export const addBreadcrumb = (category: string, text: string): void =>
  ring().addBreadcrumb(category, text);
export const takeChangedBreadcrumbs = (): string[] | undefined => ring().takeChangedBreadcrumbs();
export const listDiagnostics = (): DiagnosticEntry[] => ring().listDiagnostics();
export const exportDiagnostics = (): string => ring().exportDiagnostics();
export const clearDiagnostics = (): void => ring().clearDiagnostics();

/** The application log's path; null outside the application or when it cannot be had. */
export async function getAppLogPath(): Promise<string | null> {
  if (!isAppShell()) return null;
  try {
    const path = await invokeRaw('application_log_path');
    return typeof path === 'string' ? path : null;
  } catch {
    return null;
  }
}

/** The application log's last lines; "" outside the application or when they cannot be had. */
export async function getAppLogTail(): Promise<string> {
  if (!isAppShell()) return '';
  try {
    const tail = await invokeRaw('application_log_tail');
    return typeof tail === 'string' ? tail : '';
  } catch {
    return '';
  }
}

let consoleInstalled = false;
export function installConsoleCapture(): void {
  if (consoleInstalled) return;
  consoleInstalled = true;
  captureConsole(console, ring());
}

let errorsInstalled = false;
export function installErrorCapture(): void {
  if (errorsInstalled || typeof window === 'undefined') return;
  errorsInstalled = true;
  captureErrors(window, ring());
}

let healthStarted = false;
export function startRendererHealth(): void {
  if (healthStarted || typeof window === 'undefined') return;
  healthStarted = true;
  const health = createRendererHealth({
    ring: ring(),
    now: () => performance.now(),
    isHidden: () => document.hidden,
    root: () => document.getElementById('root'),
    url: () => location.href,
    heartbeat: (breadcrumbs, hidden) =>
      isAppShell()
        ? invokeRaw('application_heartbeat', {
            ...(breadcrumbs === undefined ? {} : { breadcrumbs }),
            hidden,
          })
        : Promise.resolve(null),
  });
  setInterval(() => health.tick(), HEARTBEAT_INTERVAL_MS);
  watchStartup({
    ring: ring(),
    now: () => performance.now(),
    setTimer: (run, ms) => void setTimeout(run, ms),
  });
  document.addEventListener('visibilitychange', () => {
    addBreadcrumb('window', document.hidden ? 'hidden' : 'visible');
    health.beat();
  });
  window.addEventListener('pageshow', (event: PageTransitionEvent) => {
    if (!event.persisted) return;
    ring().clearUnloading();
    addBreadcrumb('webview', 'restored from bfcache');
  });
}
