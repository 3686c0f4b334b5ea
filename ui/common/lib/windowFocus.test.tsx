// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useWindowFocused } from './useWindowFocused';
import {
  createWindowFocusTracker,
  windowFocusedClass,
  type WindowFocusTracker,
} from './windowFocus';

const root = () => document.documentElement;
const hasClass = () => root().classList.contains(windowFocusedClass);

function setPage({ focused, hidden }: { focused: boolean; hidden: boolean }) {
  vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  root().classList.remove(windowFocusedClass);
});

describe('window focus tracking', () => {
  it('starts from the document focus and follows focus, blur and visibility', () => {
    setPage({ focused: true, hidden: false });
    const tracker = createWindowFocusTracker(window);
    const seen: boolean[] = [];
    tracker.subscribe((f) => seen.push(f));
    tracker.install();
    expect([tracker.isFocused(), hasClass()]).toEqual([true, true]);

    // Minimising: the document becomes hidden.
    setPage({ focused: false, hidden: true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect([tracker.isFocused(), hasClass()]).toEqual([false, false]);

    // Shown again and focused.
    setPage({ focused: true, hidden: false });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(hasClass()).toBe(true);

    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
    expect(seen).toEqual([false, true, false, true]);
  });

  it('starts unfocused without the class, and is focused before installation', () => {
    setPage({ focused: false, hidden: false });
    root().classList.add(windowFocusedClass);
    const tracker = createWindowFocusTracker(window);
    expect(tracker.isFocused()).toBe(true);
    tracker.install();
    expect([tracker.isFocused(), hasClass()]).toEqual([false, false]);
  });

  it('registers its listeners once however often it is installed', () => {
    setPage({ focused: true, hidden: false });
    const onWindow = vi.spyOn(window, 'addEventListener');
    const onDocument = vi.spyOn(document, 'addEventListener');
    const tracker = createWindowFocusTracker(window);
    tracker.install();
    tracker.install();
    expect(onWindow.mock.calls.map(([type]) => type)).toEqual(['focus', 'blur']);
    expect(onDocument.mock.calls.map(([type]) => type)).toEqual(['visibilitychange']);
  });
});

describe('useWindowFocused', () => {
  it('re-renders with every change and stops listening when unmounted', () => {
    setPage({ focused: true, hidden: false });
    const inner = createWindowFocusTracker(window);
    inner.install();
    let listening = 0;
    const tracker: WindowFocusTracker = {
      ...inner,
      subscribe(listener) {
        listening++;
        const stop = inner.subscribe(listener);
        return () => {
          listening--;
          stop();
        };
      },
    };
    function Probe() {
      return <span>{useWindowFocused(tracker) ? 'focused' : 'not focused'}</span>;
    }
    const view = render(<Probe />);
    expect(view.container.textContent).toBe('focused');
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    expect(view.container.textContent).toBe('not focused');
    expect(listening).toBe(1);
    view.unmount();
    expect(listening).toBe(0);
  });
});
