import { describe, expect, it, vi } from 'vitest';
import { createDiagnosticLogger, detailText } from './logDiagnostic';

function sinks(write: (...args: unknown[]) => Promise<unknown> = () => Promise.resolve(null)) {
  const console = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const writeApplicationLog = vi.fn(write);
  return { console, writeApplicationLog };
}

describe('logDiagnostic', () => {
  it('sends warnings and errors to the application log with the detail, info only to the console', () => {
    const s = sinks();
    const log = createDiagnosticLogger(s);
    log('info', 'pty', 'started');
    log('warn', 'pty', 'Failed to close PTY session', 'Session not found: 7');
    log(
      'error',
      'renderer',
      'WebGL renderer initialization failed',
      new Error('WebGL not available'),
    );
    expect(s.console.info).toHaveBeenCalledWith('[pty] started');
    expect(s.console.warn).toHaveBeenCalledWith(
      '[pty] Failed to close PTY session',
      'Session not found: 7',
    );
    expect(
      s.writeApplicationLog.mock.calls.map(([level, source, text]) => [
        level,
        source,
        String(text).split('\n')[0],
      ]),
    ).toEqual([
      ['warn', 'pty', 'Failed to close PTY session: Session not found: 7'],
      ['error', 'renderer', 'WebGL renderer initialization failed: Error: WebGL not available'],
    ]);
  });

  it('never throws: a failing application log and a failing console are both absorbed', async () => {
    const s = sinks(() => Promise.reject(new Error('no log path')));
    const log = createDiagnosticLogger(s);
    expect(() => log('error', 'pty', 'boom')).not.toThrow();
    await Promise.resolve();
    await Promise.resolve();
    expect(s.console.warn).toHaveBeenCalledWith('application log write failed', expect.any(Error));
    s.console.error.mockImplementation(() => {
      throw new Error('console gone');
    });
    expect(() => log('error', 'pty', 'boom')).not.toThrow();
  });

  it('gives every detail a text', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(detailText({ code: 2 })).toBe('{"code":2}');
    expect(detailText(cyclic)).toBe('[object Object]');
    expect(detailText(undefined)).toBe('undefined');
  });
});
