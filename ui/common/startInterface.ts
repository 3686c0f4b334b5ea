// The page's start-up before anything is mounted, in this order: uncaught errors and the
// console are captured first so that nothing later goes unrecorded, then the health tick and
// heartbeat start, the window's focus is tracked, and the webview's own context menu is
// turned off (components show menus of their own).
import {
  installConsoleCapture,
  installErrorCapture,
  startRendererHealth,
} from './diagnostics/diagnostics';
import { installWindowFocusTracking } from './lib/windowFocus';

let started = false;

export function startInterface(): void {
  if (started) return;
  started = true;
  installErrorCapture();
  installConsoleCapture();
  startRendererHealth();
  installWindowFocusTracking();
  window.addEventListener('contextmenu', (event) => event.preventDefault());
}
