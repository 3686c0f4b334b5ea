// Further main windows opened from a window's shell: a label no other window has, the current
// window's size in logical pixels, and a place 44 logical pixels right of and below it.
import { invokeRaw } from '../../bridge/invoke';
import { createWebviewWindow, setFocus } from '../../bridge/shellCommands';
import { logDiagnostic } from '../../common/diagnostics/logDiagnostic';

export interface WindowGeometry {
  readonly width: number;
  readonly height: number;
  readonly x: number;
  readonly y: number;
}

/** Used when the current window's size, scale or place cannot be read. */
export const DEFAULT_NEW_WINDOW: WindowGeometry = { width: 960, height: 640, x: 80, y: 80 };

/** How far right and down of the current window a new one opens, in logical pixels. */
export const NEW_WINDOW_OFFSET = 44;

export interface PhysicalSize {
  readonly width: number;
  readonly height: number;
}
export interface PhysicalPosition {
  readonly x: number;
  readonly y: number;
}

const finite = (...values: unknown[]) =>
  values.every((v) => typeof v === 'number' && Number.isFinite(v));

/** The new window's geometry from the current window's inner size, scale factor and outer position. */
export function newWindowGeometry(
  inner: PhysicalSize,
  scale: number,
  outer: PhysicalPosition,
): WindowGeometry {
  if (!finite(inner?.width, inner?.height, scale, outer?.x, outer?.y) || scale <= 0)
    return DEFAULT_NEW_WINDOW;
  return {
    width: Math.round(inner.width / scale),
    height: Math.round(inner.height / scale),
    x: outer.x / scale + NEW_WINDOW_OFFSET,
    y: outer.y / scale + NEW_WINDOW_OFFSET,
  };
}

let created = 0;

/** "main-<ms>-<k>", k counting the windows this page has made. */
export function nextWindowLabel(now: number = Date.now()): string {
  return `main-${now}-${created++}`;
}

async function currentGeometry(): Promise<WindowGeometry> {
  try {
    const [inner, scale, outer] = await Promise.all([
      invokeRaw<PhysicalSize>('plugin:window|inner_size'),
      invokeRaw<number>('plugin:window|scale_factor'),
      invokeRaw<PhysicalPosition>('plugin:window|outer_position'),
    ]);
    return newWindowGeometry(inner, scale, outer);
  } catch {
    return DEFAULT_NEW_WINDOW;
  }
}

/** Opens a main window showing this page (its own shell, one fresh tab) and focuses it. */
export async function openNewWindow(): Promise<void> {
  const label = nextWindowLabel();
  const geometry = await currentGeometry();
  try {
    await createWebviewWindow({
      label,
      url: window.location.href,
      title: 'pendra',
      width: geometry.width,
      height: geometry.height,
      x: geometry.x,
      y: geometry.y,
      resizable: true,
      decorations: true,
      hiddenTitle: true,
      titleBarStyle: 'Overlay',
      transparent: true,
    });
    await setFocus(label);
  } catch (error) {
    // The user sees no message; the diagnostics keep the cause.
    logDiagnostic('warn', 'shell', 'Opening a new window failed', error);
  }
}
