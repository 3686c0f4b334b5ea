// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  exportDiagnostics,
  getAppLogPath,
  getAppLogTail,
  listDiagnostics,
} from './diagnostics/diagnostics';
import { DIAGNOSTICS_STORAGE_KEY } from './diagnostics/diagnosticsRing';
import { startInterface } from './startInterface';

// The whole page set-up over a stand-in for the native bridge: what the page sends is what
// the real bridge would carry (the end-to-end tests run the same cases on the application).
const invoke = vi.fn((..._args: [string, Record<string, unknown>?]) =>
  Promise.resolve(null as unknown),
);
const calls = (command: string) =>
  invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);

beforeAll(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'],
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  window.__PENDRA__ = { invoke } as unknown as NonNullable<Window['__PENDRA__']>;
  document.body.innerHTML = '<div id="root"><main>pendra</main></div>';
  // jsdom lays nothing out; the page's root has the size of the window.
  const root = document.getElementById('root') as HTMLElement;
  root.getBoundingClientRect = () => ({ width: 800, height: 600 }) as DOMRect;
  startInterface();
  startInterface(); // a second start adds nothing
});
afterAll(() => {
  vi.useRealTimers();
  delete window.__PENDRA__;
});

describe('the page start-up', () => {
  it('sends a heartbeat every second, with the breadcrumbs only when they changed', () => {
    vi.advanceTimersByTime(1000);
    vi.advanceTimersByTime(1000);
    expect(calls('application_heartbeat')).toEqual([{ hidden: false }, { hidden: false }]);
  });

  it('forwards a console error with a bearer header to the log redacted', () => {
    console.error('request failed', { headers: 'Authorization: Bearer abc123secret' });
    const [write] = calls('application_log_write');
    expect(write).toMatchObject({ level: 'error', source: 'console' });
    expect(String(write?.message)).toContain('Bearer [redacted]');
    expect(String(write?.message)).not.toContain('abc123secret');
    expect(exportDiagnostics()).not.toContain('abc123secret');
    vi.advanceTimersByTime(1000);
    const beat = calls('application_heartbeat').at(-1);
    expect(beat?.breadcrumbs).toEqual([expect.stringMatching(/ E console: request failed$/)]);
  });

  it('records an uncaught error as a crash and stores it at once', () => {
    window.dispatchEvent(
      new ErrorEvent('error', {
        message: 'Uncaught TypeError: x is undefined',
        filename: 'pendra://app/assets/index.js',
        lineno: 12,
        colno: 5,
      }),
    );
    expect(calls('application_log_write').at(-1)).toEqual({
      level: 'crash',
      source: 'window.error',
      message: 'Uncaught TypeError: x is undefined | pendra://app/assets/index.js:12:5',
    });
    expect(localStorage.getItem(DIAGNOSTICS_STORAGE_KEY)).toContain('x is undefined');
  });

  it('turns the webview’s own context menu off', () => {
    const event = new MouseEvent('contextmenu', { cancelable: true, bubbles: true });
    document.getElementById('root')?.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it('records nothing after pagehide until the page returns from the back-forward cache', () => {
    const before = listDiagnostics().length;
    window.dispatchEvent(new Event('pagehide'));
    console.warn('after pagehide');
    expect(listDiagnostics()).toHaveLength(before);
    const shown = new Event('pageshow') as PageTransitionEvent;
    Object.defineProperty(shown, 'persisted', { value: true });
    window.dispatchEvent(shown);
    console.warn('after return');
    expect(listDiagnostics()[0]?.message).toBe('after return');
  });

  it('asks the native side for the log path and tail, falling back to null and ""', async () => {
    invoke.mockImplementationOnce(() => Promise.resolve('/home/u/.local/state/pendra/pendra.log'));
    expect(await getAppLogPath()).toBe('/home/u/.local/state/pendra/pendra.log');
    invoke.mockImplementationOnce(() => Promise.resolve('1 info a b\n'));
    expect(await getAppLogTail()).toBe('1 info a b\n');
    invoke.mockImplementationOnce(() => Promise.reject(new Error('no home folder')));
    expect(await getAppLogPath()).toBeNull();
    invoke.mockImplementationOnce(() => Promise.reject(new Error('no home folder')));
    expect(await getAppLogTail()).toBe('');
  });
});
