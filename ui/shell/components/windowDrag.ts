// A primary-button press on a bar's bare background moves the window through the shell's
// window-drag call. Controls, fields and anything marked `data-no-window-drag` keep their presses.
import { startDragging } from '../../bridge/shellCommands';
import { hasNativeBridge } from '../../bridge/native';
import { logDiagnostic } from '../../common/diagnostics/logDiagnostic';

const keepsPress = 'button, a, input, textarea, select, [data-no-window-drag]';

/** Whether a press on `target` should move the window. */
export function pressDragsWindow(target: EventTarget | null, button: number): boolean {
  if (button !== 0) return false;
  if (!(target instanceof Element)) return false;
  return target.closest(keepsPress) === null;
}

export function startWindowDrag(event: {
  target: EventTarget | null;
  button: number;
  detail?: number;
}) {
  if (!pressDragsWindow(event.target, event.button) || !hasNativeBridge()) return;
  // A double click is left to the double-click handler (maximise) instead.
  if (event.detail !== undefined && event.detail > 1) return;
  startDragging().catch((error: unknown) =>
    logDiagnostic('warn', 'shell', 'Moving the window failed', error),
  );
}
