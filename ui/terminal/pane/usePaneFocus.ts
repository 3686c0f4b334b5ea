// Keyboard focus of the active terminal pane: its hidden input takes the focus when the pane
// becomes active, and takes it back (on the next frame) when the window regains the focus,
// when asked through `pendra-focus-terminal`, after a press on something that is not a control,
// and when the document becomes visible again; never from a field or a dialog.
import { useEffect, type RefObject } from 'react';
import { mayRefocusTerminal, pressRefocusesTerminal } from './paneFocus';

/** The window-wide event that asks the active terminal to take the focus. */
export const FOCUS_TERMINAL_EVENT = 'pendra-focus-terminal';

export interface PaneFocusHandlers {
  /** The window lost the focus or the document was hidden: drags in progress end. */
  onDeactivated(): void;
  /** The window or document came back: draw again. */
  onReactivated(): void;
}

export function usePaneFocus(
  isActive: boolean,
  inputRef: RefObject<HTMLTextAreaElement | null>,
  handlers: PaneFocusHandlers,
): void {
  useEffect(() => {
    if (isActive) inputRef.current?.focus({ preventScroll: true });
  }, [isActive, inputRef]);

  useEffect(() => {
    if (!isActive) return;
    let frame: number | null = null;
    const refocusSoon = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        const input = inputRef.current;
        if (input && mayRefocusTerminal(document, input)) input.focus({ preventScroll: true });
      });
    };
    const onWindowFocus = () => {
      refocusSoon();
      handlers.onReactivated();
    };
    const onWindowBlur = () => handlers.onDeactivated();
    const onPress = (event: PointerEvent) => {
      if (pressRefocusesTerminal(event.target)) refocusSoon();
    };
    const onVisibility = () => {
      if (document.hidden) handlers.onDeactivated();
      else {
        refocusSoon();
        handlers.onReactivated();
      }
    };
    window.addEventListener('focus', onWindowFocus);
    window.addEventListener('blur', onWindowBlur);
    window.addEventListener(FOCUS_TERMINAL_EVENT, refocusSoon);
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      window.removeEventListener('focus', onWindowFocus);
      window.removeEventListener('blur', onWindowBlur);
      window.removeEventListener(FOCUS_TERMINAL_EVENT, refocusSoon);
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [isActive, inputRef, handlers]);
}
