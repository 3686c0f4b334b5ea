// Whether this window has the keyboard focus. The page's root element carries the class
// `window-focused` while it does, so the style sheet can run decorative animations only in the
// focused window; components that need the answer read it through `useWindowFocused`.

export const windowFocusedClass = 'window-focused';

export type FocusListener = (focused: boolean) => void;

export interface WindowFocusTracker {
  /** Starts listening to the window; a second call does nothing. */
  install(): void;
  /** The current answer; true until installed, so nothing is held back before start-up. */
  isFocused(): boolean;
  /** Calls the listener with every new answer; returns the function that stops it. */
  subscribe(listener: FocusListener): () => void;
}

export function createWindowFocusTracker(target: Window): WindowFocusTracker {
  let focused = true;
  let installed = false;
  const listeners = new Set<FocusListener>();
  const doc = target.document;

  const showClass = () => doc.documentElement.classList.toggle(windowFocusedClass, focused);

  const update = (next: boolean) => {
    if (next === focused) return;
    focused = next;
    showClass();
    for (const listener of [...listeners]) listener(next);
  };

  return {
    install() {
      if (installed) return;
      installed = true;
      update(doc.hasFocus());
      showClass();
      target.addEventListener('focus', () => update(true));
      target.addEventListener('blur', () => update(false));
      // A minimised or hidden window may not get a blur, but its document does become hidden.
      doc.addEventListener('visibilitychange', () => update(!doc.hidden && doc.hasFocus()));
    },
    isFocused: () => focused,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

let pageTracker: WindowFocusTracker | undefined;

/** The one tracker of this page's window. */
export function windowFocusTracker(): WindowFocusTracker {
  pageTracker ??= createWindowFocusTracker(window);
  return pageTracker;
}

/** Called once by the interface's start-up; later calls do nothing. */
export function installWindowFocusTracking(): void {
  windowFocusTracker().install();
}
