// The window's diagnostics ring: a bounded, persisted list of what went wrong in this page,
// newest first, with the last breadcrumbs beside it. Warnings, errors and crashes are also
// forwarded to the application log. Recording is cheap under a flood (a per-second limit
// checked before anything is built, repeats folded into one notice, storage written at most
// every 2 seconds) and never throws into its caller. Every text is redacted before it is
// stored, echoed or forwarded.
import { diagnosticJson, redactSecrets } from './redact';

export type DiagnosticLevel = 'info' | 'warn' | 'error';
/** The level an entry reaches the application log with. */
export type ForwardLevel = DiagnosticLevel | 'crash';

export interface DiagnosticEntry {
  id: string;
  timestamp: string;
  level: DiagnosticLevel;
  scope: string;
  message: string;
  details?: string;
}

export const DIAGNOSTICS_STORAGE_KEY = 'pendra-diagnostics-v1';
export const MAX_DIAGNOSTICS = 300;
export const MAX_BREADCRUMBS = 40;
export const MAX_BREADCRUMB_LENGTH = 140;
export const MAX_DIAGNOSTICS_PER_SECOND = 25;
export const REPEAT_FLUSH_MS = 10_000;
export const PERSIST_DELAY_MS = 2_000;

export type ConsoleSink = Pick<Console, 'info' | 'warn' | 'error'>;

export interface DiagnosticsRingDependencies {
  /** The page's storage; absent, or throwing, when it cannot be had. */
  storage(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | undefined;
  /** The console functions as they were before the console capture replaced them. */
  console: ConsoleSink;
  /** `application_log_write`; absent outside the application's webview. */
  writeAppLog?: (
    level: Exclude<ForwardLevel, 'info'>,
    source: string,
    message: string,
  ) => Promise<unknown>;
  randomId(): string;
  /** Secret values to redact besides the patterns; defaults to the registered sources. */
  secrets?: () => readonly string[];
}

export interface DiagnosticsRing {
  recordDiagnostic(level: DiagnosticLevel, scope: string, message: string, details?: unknown): void;
  recordCrash(scope: string, message: string, details?: unknown): void;
  addBreadcrumb(category: string, text: string): void;
  takeChangedBreadcrumbs(): string[] | undefined;
  listDiagnostics(): DiagnosticEntry[];
  exportDiagnostics(): string;
  clearDiagnostics(): void;
  /** Before the page goes away: flush a pending repeat notice, persist, stop recording. */
  markUnloading(): void;
  /** The page came back from the back-forward cache. */
  clearUnloading(): void;
  /** Whether the ring is writing to the console now (the console capture skips its own echo). */
  isEchoing(): boolean;
}

/** A details value as text: a text unchanged, an error's stack (or message), else JSON. */
export function detailsText(details: unknown): string | undefined {
  if (details === undefined || details === null) return undefined;
  if (typeof details === 'string') return details;
  if (details instanceof Error) return details.stack || details.message;
  try {
    const json = diagnosticJson(details);
    if (json !== undefined) return json;
  } catch {
    // A cycle or a big integer: the value's own text below.
  }
  try {
    return String(details);
  } catch {
    return Object.prototype.toString.call(details);
  }
}

/** The log source of a scope: letters, digits, '.', '-', '_' only, at most 64 characters. */
export function logSource(scope: string): string {
  const source = scope.replace(/[^A-Za-z0-9._-]/g, '-').slice(0, 64);
  return source === '' ? 'renderer' : source;
}

function isEntry(value: unknown): value is DiagnosticEntry {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.id === 'string' &&
    typeof entry.timestamp === 'string' &&
    (entry.level === 'info' || entry.level === 'warn' || entry.level === 'error') &&
    typeof entry.scope === 'string' &&
    typeof entry.message === 'string' &&
    (entry.details === undefined || typeof entry.details === 'string')
  );
}

export function createDiagnosticsRing(deps: DiagnosticsRingDependencies): DiagnosticsRing {
  let loaded: DiagnosticEntry[] | undefined;
  let breadcrumbs: string[] = [];
  let breadcrumbsChanged = false;
  let rateStart = Number.NEGATIVE_INFINITY;
  let rateCount = 0;
  let suppressed = 0;
  let lastKey: string | undefined;
  let lastScope = '';
  let repeats = 0;
  let repeatTimer: ReturnType<typeof setTimeout> | undefined;
  let persistTimer: ReturnType<typeof setTimeout> | undefined;
  let unloading = false;
  let echoing = false;

  const redact = (text: string) => redactSecrets(text, ...(deps.secrets ? [deps.secrets()] : []));

  function storage() {
    try {
      return deps.storage();
    } catch {
      return undefined;
    }
  }

  function entries(): DiagnosticEntry[] {
    if (loaded) return loaded;
    loaded = [];
    try {
      const parsed: unknown = JSON.parse(storage()?.getItem(DIAGNOSTICS_STORAGE_KEY) ?? '[]');
      // Entries that are not of the ring's shape (an older or foreign writer) are left out.
      if (Array.isArray(parsed)) loaded = parsed.filter(isEntry).slice(0, MAX_DIAGNOSTICS);
    } catch {
      // Unreadable storage is an empty ring.
    }
    return loaded;
  }

  function persist() {
    if (persistTimer !== undefined) clearTimeout(persistTimer);
    persistTimer = undefined;
    try {
      storage()?.setItem(
        DIAGNOSTICS_STORAGE_KEY,
        JSON.stringify(entries().slice(0, MAX_DIAGNOSTICS)),
      );
    } catch {
      // Full or refused storage: the ring lives on in memory.
    }
  }

  function pushBreadcrumb(text: string) {
    const time = new Date().toISOString().slice(11, 23);
    breadcrumbs.push(`${time} ${redact(text)}`.slice(0, MAX_BREADCRUMB_LENGTH));
    if (breadcrumbs.length > MAX_BREADCRUMBS)
      breadcrumbs = breadcrumbs.slice(breadcrumbs.length - MAX_BREADCRUMBS);
    breadcrumbsChanged = true;
  }

  function echo(level: DiagnosticLevel, scope: string, message: string, details?: string) {
    const write =
      level === 'error'
        ? deps.console.error
        : level === 'warn'
          ? deps.console.warn
          : deps.console.info;
    echoing = true;
    try {
      if (details === undefined) write(`[pendra ${scope}]`, message);
      else write(`[pendra ${scope}]`, message, details);
    } catch {
      // A console that throws loses only the echo.
    } finally {
      echoing = false;
    }
  }

  function forward(level: ForwardLevel, scope: string, message: string, details?: string) {
    if (level === 'info' || !deps.writeAppLog) return;
    const text = [message, details].filter((part) => part !== undefined && part !== '').join(' | ');
    try {
      deps.writeAppLog(level, logSource(scope), text).catch((error: unknown) => {
        try {
          echoing = true;
          deps.console.error('[pendra diagnostics] app log write failed', error);
        } catch {
          // Nowhere left to tell.
        } finally {
          echoing = false;
        }
      });
    } catch {
      // A bridge that throws at once is treated like one that rejects: not retried.
    }
  }

  // Steps after the limit and the folding: build, store, trim, breadcrumb, echo, forward, persist.
  function store(
    level: DiagnosticLevel,
    forwarded: ForwardLevel,
    scope: string,
    rawMessage: string,
    rawDetails?: unknown,
  ) {
    const message = redact(rawMessage);
    const plain = detailsText(rawDetails);
    const details = plain === undefined ? undefined : redact(plain);
    const entry: DiagnosticEntry = {
      id: deps.randomId(),
      timestamp: new Date().toISOString(),
      level,
      scope,
      message,
      ...(details === undefined ? {} : { details }),
    };
    const list = entries();
    list.unshift(entry);
    if (list.length > MAX_DIAGNOSTICS) {
      // Non-errors go first, oldest first (the new entry included), so errors outlive
      // newer warnings; only then the oldest errors.
      let excess = list.length - MAX_DIAGNOSTICS;
      for (let i = list.length - 1; i >= 0 && excess > 0; i--) {
        if ((list[i] as DiagnosticEntry).level !== 'error') {
          list.splice(i, 1);
          excess--;
        }
      }
      if (excess > 0) list.length = MAX_DIAGNOSTICS;
    }
    pushBreadcrumb(`${level.charAt(0).toUpperCase()} ${scope}: ${message}`);
    echo(level, scope, message, details);
    forward(forwarded, scope, message, details);
    if (forwarded === 'crash') persist();
    else persistTimer ??= setTimeout(persist, PERSIST_DELAY_MS);
  }

  function flushRepeats() {
    if (repeatTimer !== undefined) clearTimeout(repeatTimer);
    repeatTimer = undefined;
    if (repeats <= 0) return;
    const n = repeats;
    repeats = 0;
    store(
      'warn',
      'warn',
      lastScope || 'diagnostics',
      `previous message repeated ${n} more time${n === 1 ? '' : 's'}`,
    );
  }

  function record(
    level: DiagnosticLevel,
    forwarded: ForwardLevel,
    scope: string,
    message: string,
    details?: unknown,
  ) {
    if (unloading) return;
    try {
      const now = Date.now();
      if (now - rateStart >= 1000) {
        const dropped = suppressed;
        rateStart = now;
        rateCount = 0;
        suppressed = 0;
        if (dropped > 0)
          store(
            'warn',
            'warn',
            'diagnostics',
            `Suppressed ${dropped} diagnostics in one second (logging loop?)`,
          );
      }
      if (rateCount >= MAX_DIAGNOSTICS_PER_SECOND) {
        suppressed++;
        return;
      }
      const key = `${level} ${scope} ${message}`;
      if (key === lastKey) {
        repeats++;
        repeatTimer ??= setTimeout(flushRepeats, REPEAT_FLUSH_MS);
        return;
      }
      flushRepeats();
      lastKey = key;
      lastScope = scope;
      rateCount++;
      store(level, forwarded, scope, message, details);
    } catch {
      // Diagnostics never break the code that reports.
    }
  }

  return {
    recordDiagnostic: (level, scope, message, details) =>
      record(level, level, scope, message, details),
    recordCrash: (scope, message, details) => record('error', 'crash', scope, message, details),
    addBreadcrumb(category, text) {
      if (unloading) return;
      try {
        pushBreadcrumb(`${category}: ${text}`);
      } catch {
        // As above.
      }
    },
    takeChangedBreadcrumbs() {
      if (!breadcrumbsChanged) return undefined;
      breadcrumbsChanged = false;
      return [...breadcrumbs];
    },
    listDiagnostics: () => entries().map((entry) => ({ ...entry })),
    exportDiagnostics: () =>
      // Entries stored by an older build pass through the redaction once more.
      JSON.stringify(
        entries().map((entry) => ({
          ...entry,
          message: redact(entry.message),
          ...(entry.details === undefined ? {} : { details: redact(entry.details) }),
        })),
        null,
        2,
      ),
    clearDiagnostics() {
      loaded = [];
      breadcrumbs = [];
      breadcrumbsChanged = false;
      rateStart = Number.NEGATIVE_INFINITY;
      rateCount = 0;
      suppressed = 0;
      lastKey = undefined;
      lastScope = '';
      repeats = 0;
      if (repeatTimer !== undefined) clearTimeout(repeatTimer);
      repeatTimer = undefined;
      if (persistTimer !== undefined) clearTimeout(persistTimer);
      persistTimer = undefined;
      try {
        storage()?.removeItem(DIAGNOSTICS_STORAGE_KEY);
      } catch {
        // Nothing stored to remove, or storage refused.
      }
    },
    markUnloading() {
      if (unloading) return;
      try {
        flushRepeats();
      } catch {
        // Persist below regardless.
      }
      persist();
      unloading = true;
    },
    clearUnloading() {
      unloading = false;
    },
    isEchoing: () => echoing,
  };
}
