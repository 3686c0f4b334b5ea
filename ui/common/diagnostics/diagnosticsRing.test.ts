import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createDiagnosticsRing,
  DIAGNOSTICS_STORAGE_KEY,
  MAX_DIAGNOSTICS,
  type DiagnosticEntry,
  type DiagnosticsRingDependencies,
} from './diagnosticsRing';

class MemoryStorage {
  items = new Map<string, string>();
  writes = 0;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.writes++;
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

function setup(overrides: Partial<DiagnosticsRingDependencies> = {}) {
  const storage = new MemoryStorage();
  const console = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const writeAppLog = vi.fn((..._args: [string, string, string]) =>
    Promise.resolve(null as unknown),
  );
  let n = 0;
  const ring = createDiagnosticsRing({
    storage: () => storage,
    console,
    writeAppLog,
    randomId: () => `id-${++n}`,
    secrets: () => ['the-ai-key-value'],
    ...overrides,
  });
  const messages = () => ring.listDiagnostics().map((e) => e.message);
  const stored = () =>
    JSON.parse(storage.getItem(DIAGNOSTICS_STORAGE_KEY) ?? 'null') as DiagnosticEntry[] | null;
  return { ring, storage, console, writeAppLog, messages, stored };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-14T10:00:00.000Z'));
});
afterEach(() => vi.useRealTimers());

describe('recording', () => {
  it('stores newest first, echoes every level and forwards all but info with its level', () => {
    const { ring, console, writeAppLog } = setup();
    ring.recordDiagnostic('info', 'pty', 'started');
    ring.recordDiagnostic('warn', 'pty', 'Failed to close PTY session', 'Session not found: 7');
    ring.recordCrash('renderer.blank', 'window is blank', { children: 0 });
    const list = ring.listDiagnostics();
    expect(list.map((e) => [e.level, e.scope, e.message])).toEqual([
      ['error', 'renderer.blank', 'window is blank'],
      ['warn', 'pty', 'Failed to close PTY session'],
      ['info', 'pty', 'started'],
    ]);
    expect(list[0]?.details).toBe('{\n  "children": 0\n}');
    expect(list[0]?.timestamp).toBe('2026-12-14T10:00:00.000Z');
    expect(console.info).toHaveBeenCalledWith('[pendra pty]', 'started');
    expect(console.warn).toHaveBeenCalledWith(
      '[pendra pty]',
      'Failed to close PTY session',
      'Session not found: 7',
    );
    expect(writeAppLog.mock.calls).toEqual([
      ['warn', 'pty', 'Failed to close PTY session | Session not found: 7'],
      ['crash', 'renderer.blank', 'window is blank | {\n  "children": 0\n}'],
    ]);
  });

  it('gives a scope outside the log alphabet a usable source', () => {
    const { ring, writeAppLog } = setup();
    ring.recordDiagnostic('error', 'git panel/ü', 'x');
    ring.recordDiagnostic('error', '', 'y');
    ring.recordDiagnostic('error', 'a'.repeat(80), 'z');
    expect(writeAppLog.mock.calls.map((c) => c[1])).toEqual([
      'git-panel--',
      'renderer',
      'a'.repeat(64),
    ]);
  });

  it('gives every details value a text: an error its stack, a cycle its own text', () => {
    const { ring } = setup();
    const error = new Error('WebGL not available');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    ring.recordDiagnostic('error', 'a', 'one', error);
    ring.recordDiagnostic('error', 'a', 'two', cyclic);
    ring.recordDiagnostic('error', 'a', 'three');
    const [three, two, one] = ring.listDiagnostics();
    expect(one?.details).toBe(error.stack);
    expect(two?.details).toBe('[object Object]');
    expect(three && 'details' in three).toBe(false);
  });

  it('never throws: a rejecting log and a throwing console are absorbed', async () => {
    const failing = setup({ writeAppLog: () => Promise.reject(new Error('no log path')) });
    expect(() => failing.ring.recordDiagnostic('error', 'pty', 'boom')).not.toThrow();
    await vi.runAllTimersAsync();
    expect(failing.console.error).toHaveBeenCalledWith(
      '[pendra diagnostics] app log write failed',
      expect.any(Error),
    );
    failing.console.error.mockImplementation(() => {
      throw new Error('console gone');
    });
    expect(() => failing.ring.recordDiagnostic('error', 'pty', 'boom again')).not.toThrow();
    expect(failing.messages()).toContain('boom again');
  });

  it('redacts the entry, its echo, its forward, its breadcrumb and the export', () => {
    const { ring, console, writeAppLog, storage } = setup();
    ring.recordDiagnostic(
      'error',
      'ai',
      'request failed with Authorization: Bearer abc123def456',
      'key the-ai-key-value was refused',
    );
    const [entry] = ring.listDiagnostics();
    expect(entry?.message).toBe('request failed with Authorization: Bearer [redacted]');
    expect(entry?.details).toBe('key [redacted] was refused');
    expect(JSON.stringify(console.error.mock.calls)).not.toMatch(/abc123|the-ai-key/);
    expect(JSON.stringify(writeAppLog.mock.calls)).not.toMatch(/abc123|the-ai-key/);
    expect(ring.takeChangedBreadcrumbs()?.join()).not.toMatch(/abc123/);
    vi.advanceTimersByTime(2000);
    expect(storage.getItem(DIAGNOSTICS_STORAGE_KEY)).not.toMatch(/abc123|the-ai-key/);
    expect(ring.exportDiagnostics()).not.toMatch(/abc123|the-ai-key/);
  });

  it('redacts entries that an older build stored in the clear when exporting them', () => {
    const storage = new MemoryStorage();
    const old: DiagnosticEntry = {
      id: 'x',
      timestamp: '2026-01-01T00:00:00.000Z',
      level: 'warn',
      scope: 'ai',
      message: 'used sk-live0123456789abcdef',
    };
    storage.setItem(DIAGNOSTICS_STORAGE_KEY, JSON.stringify([old]));
    const { ring } = setup({ storage: () => storage });
    expect(JSON.parse(ring.exportDiagnostics())).toEqual([{ ...old, message: 'used [redacted]' }]);
  });

  it('records nothing between pagehide and a return from the back-forward cache', () => {
    const { ring, messages } = setup();
    ring.markUnloading();
    ring.recordDiagnostic('error', 'a', 'lost');
    ring.addBreadcrumb('ui', 'lost too');
    expect(messages()).toEqual([]);
    expect(ring.takeChangedBreadcrumbs()).toBeUndefined();
    ring.clearUnloading();
    ring.recordDiagnostic('error', 'a', 'kept');
    expect(messages()).toEqual(['kept']);
  });
});

describe('ring limit', () => {
  const fill = (ring: ReturnType<typeof setup>['ring'], count: number, level: 'warn' | 'error') => {
    for (let i = 0; i < count; i++) {
      vi.advanceTimersByTime(1000); // a new rate window for each, so nothing is suppressed
      ring.recordDiagnostic(level, 's', `${level} ${i}`);
    }
  };

  it('keeps 300 entries and trims non-errors first, oldest first', () => {
    const { ring, messages } = setup();
    fill(ring, 10, 'error');
    fill(ring, 290, 'warn');
    ring.recordDiagnostic('error', 's', 'newest error');
    expect(messages()).toHaveLength(MAX_DIAGNOSTICS);
    expect(messages()).not.toContain('warn 0');
    expect(messages()).toContain('warn 1');
    expect(messages()).toContain('error 0');
    expect(messages()[0]).toBe('newest error');
  });

  it('with 300 errors a new warning is dropped at once and a new error pushes out the oldest', () => {
    const { ring, messages } = setup();
    fill(ring, 300, 'error');
    vi.advanceTimersByTime(1000);
    ring.recordDiagnostic('warn', 's', 'new warning');
    expect(messages()).not.toContain('new warning');
    expect(messages()).toHaveLength(300);
    vi.advanceTimersByTime(1000);
    ring.recordDiagnostic('error', 's', 'new error');
    expect(messages()[0]).toBe('new error');
    expect(messages()).not.toContain('error 0');
    expect(messages()).toContain('error 1');
  });

  it('reads an unreadable or foreign stored value as an empty ring', () => {
    for (const text of ['{not json', '{"a":1}', '[1,"x",{"id":3}]']) {
      const storage = new MemoryStorage();
      storage.setItem(DIAGNOSTICS_STORAGE_KEY, text);
      const { ring } = setup({ storage: () => storage });
      expect(ring.listDiagnostics()).toEqual([]);
    }
    const { ring } = setup({
      storage: () => {
        throw new Error('SecurityError');
      },
    });
    expect(() => ring.recordCrash('a', 'b')).not.toThrow();
    expect(ring.listDiagnostics()).toHaveLength(1);
  });
});

describe('rate limit', () => {
  it('records 25 a second and reports the rest once the second is over', () => {
    const { ring, messages, writeAppLog } = setup();
    for (let i = 0; i < 30; i++) ring.recordDiagnostic('warn', 'loop', `warning ${i}`);
    expect(messages()).toHaveLength(25);
    vi.advanceTimersByTime(999);
    ring.recordDiagnostic('warn', 'loop', 'still the same second');
    expect(messages()).toHaveLength(25);
    vi.advanceTimersByTime(1);
    ring.recordDiagnostic('warn', 'loop', 'next second');
    expect(messages().slice(0, 2)).toEqual([
      'next second',
      'Suppressed 6 diagnostics in one second (logging loop?)',
    ]);
    expect(ring.listDiagnostics()[1]?.scope).toBe('diagnostics');
    expect(writeAppLog).toHaveBeenCalledTimes(27);
  });
});

describe('repeat folding', () => {
  it('stores a run once and says how often it repeated before the next different entry', () => {
    const { ring, messages } = setup();
    for (let i = 0; i < 10; i++) ring.recordDiagnostic('error', 'pty', 'same', `details ${i}`);
    expect(messages()).toEqual(['same']);
    ring.recordDiagnostic('error', 'pty', 'different');
    expect(messages()).toEqual(['different', 'previous message repeated 9 more times', 'same']);
    expect(ring.listDiagnostics()[1]).toMatchObject({ level: 'warn', scope: 'pty' });
  });

  it('says "time" for a single repeat and flushes 10 seconds after the first repeat', () => {
    const { ring, messages } = setup();
    ring.recordDiagnostic('warn', 'ui', 'again');
    ring.recordDiagnostic('warn', 'ui', 'again');
    vi.advanceTimersByTime(5000);
    ring.recordDiagnostic('warn', 'ui', 'again');
    vi.advanceTimersByTime(4999);
    expect(messages()).toEqual(['again']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['previous message repeated 2 more times', 'again']);
    // The key stays: a further repeat is folded again, and one repeat reads "time".
    ring.recordDiagnostic('warn', 'ui', 'again');
    vi.advanceTimersByTime(10_000);
    expect(messages()[0]).toBe('previous message repeated 1 more time');
  });
});

describe('persistence', () => {
  it('writes at most 2 seconds after the first unsaved change, a crash at once', () => {
    const { ring, storage, stored } = setup();
    ring.recordDiagnostic('warn', 'a', 'one');
    vi.advanceTimersByTime(1500);
    ring.recordDiagnostic('warn', 'a', 'two');
    expect(stored()).toBeNull();
    vi.advanceTimersByTime(500);
    expect(stored()?.map((e) => e.message)).toEqual(['two', 'one']);
    expect(storage.writes).toBe(1);
    ring.recordCrash('window.error', 'boom');
    expect(stored()?.[0]).toMatchObject({ level: 'error', message: 'boom' });
    expect(storage.writes).toBe(2);
  });

  it('writes at once when the page leaves, with a pending repeat notice', () => {
    const { ring, stored } = setup();
    ring.recordDiagnostic('warn', 'a', 'x');
    ring.recordDiagnostic('warn', 'a', 'x');
    ring.markUnloading();
    expect(stored()?.map((e) => e.message)).toEqual(['previous message repeated 1 more time', 'x']);
  });

  it('clearing empties entries and breadcrumbs, forgets the folding and removes the key', () => {
    const { ring, storage, messages } = setup();
    ring.recordCrash('a', 'x');
    ring.recordCrash('a', 'x');
    ring.clearDiagnostics();
    expect(storage.getItem(DIAGNOSTICS_STORAGE_KEY)).toBeNull();
    expect(messages()).toEqual([]);
    expect(ring.takeChangedBreadcrumbs()).toBeUndefined();
    vi.advanceTimersByTime(10_000);
    ring.recordCrash('a', 'x');
    expect(messages()).toEqual(['x']);
  });
});

describe('breadcrumbs', () => {
  it('keeps the last 40, each cut to 140 characters and stamped with the UTC time', () => {
    const { ring } = setup();
    for (let i = 0; i < 45; i++) ring.addBreadcrumb('ui', `step ${i} ${'x'.repeat(200)}`);
    const crumbs = ring.takeChangedBreadcrumbs() ?? [];
    expect(crumbs).toHaveLength(40);
    expect(crumbs[0]).toMatch(/^10:00:00\.000 ui: step 5 x+$/);
    expect(crumbs.every((c) => c.length === 140)).toBe(true);
  });

  it('are handed out only when they changed, and entries add one of their own', () => {
    const { ring } = setup();
    expect(ring.takeChangedBreadcrumbs()).toBeUndefined();
    ring.recordDiagnostic('warn', 'pty', 'Failed to close');
    expect(ring.takeChangedBreadcrumbs()).toEqual(['10:00:00.000 W pty: Failed to close']);
    expect(ring.takeChangedBreadcrumbs()).toBeUndefined();
  });
});
