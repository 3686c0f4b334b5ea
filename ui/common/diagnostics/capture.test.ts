import { describe, expect, it, vi } from 'vitest';
import { captureConsole, captureErrors } from './capture';

function fakeRing() {
  let echoing = false;
  return {
    recordDiagnostic: vi.fn(),
    recordCrash: vi.fn(),
    isEchoing: () => echoing,
    setEchoing: (value: boolean) => (echoing = value),
    markUnloading: vi.fn(),
    clearUnloading: vi.fn(),
  };
}

describe('console capture', () => {
  it('records errors and warnings after printing them, and not log or info', () => {
    const printed: unknown[][] = [];
    const target = {
      error: (...args: unknown[]) => printed.push(['error', ...args]),
      warn: (...args: unknown[]) => printed.push(['warn', ...args]),
      log: vi.fn(),
      info: vi.fn(),
    };
    const ring = fakeRing();
    captureConsole(target, ring);
    const error = new Error('fetch failed');
    target.warn(error, 'more');
    target.error('plain text');
    target.error({ code: 2 }, 'one');
    target.error('several', 1, 2);
    target.log('not recorded');
    target.info('not recorded');
    expect(printed).toHaveLength(4);
    expect(ring.recordDiagnostic.mock.calls).toEqual([
      ['warn', 'console', 'fetch failed', error.stack],
      ['error', 'console', 'plain text', undefined],
      ['error', 'console', '{\n  "code": 2\n}', 'one'],
      ['error', 'console', 'several', [1, 2]],
    ]);
  });

  it('cuts the message to 500 characters and skips the ring’s own echo', () => {
    const target = { error: vi.fn(), warn: vi.fn() };
    const ring = fakeRing();
    captureConsole(target, ring);
    target.error('x'.repeat(600));
    expect(ring.recordDiagnostic.mock.calls[0]?.[2]).toHaveLength(500);
    ring.setEchoing(true);
    target.error('[pendra pty]', 'echo');
    expect(ring.recordDiagnostic).toHaveBeenCalledTimes(1);
  });
});

describe('error capture', () => {
  function events() {
    const handlers = new Map<string, (event: unknown) => void>();
    const target = {
      addEventListener: (name: string, handler: (event: unknown) => void) =>
        handlers.set(name, handler),
    } as unknown as Window;
    return { target, fire: (name: string, event: unknown = {}) => handlers.get(name)?.(event) };
  }

  it('records an uncaught error as a crash with its error, or else where it came from', () => {
    const { target, fire } = events();
    const ring = fakeRing();
    captureErrors(target, ring);
    const error = new Error('boom');
    fire('error', { message: 'Uncaught Error: boom', error });
    fire('error', { message: '', error: null, filename: 'pendra://app/a.js', lineno: 3, colno: 9 });
    expect(ring.recordCrash.mock.calls).toEqual([
      ['window.error', 'Uncaught Error: boom', error],
      ['window.error', 'Unhandled window error', 'pendra://app/a.js:3:9'],
    ]);
  });

  it('records an unhandled rejection with its reason, and stops recording when the page leaves', () => {
    const { target, fire } = events();
    const ring = fakeRing();
    captureErrors(target, ring);
    fire('unhandledrejection', { reason: 'Session not found: 7' });
    expect(ring.recordDiagnostic).toHaveBeenCalledWith(
      'error',
      'window.rejection',
      'Unhandled promise rejection',
      'Session not found: 7',
    );
    fire('pagehide');
    fire('beforeunload');
    expect(ring.markUnloading).toHaveBeenCalledTimes(2);
  });
});
