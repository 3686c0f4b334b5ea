// Mouse reports for programs that asked for them (mouse tracking modes 1000, 1002 and 1003
// of xterm's control sequences), in the SGR form (mode 1006) or the legacy byte form.

/** The screen modes mouse reports depend on. */
export interface MouseModes {
  mouseMode: 0 | 1000 | 1002 | 1003;
  mouseSgr: boolean;
}

/** A report from the pane: `button` is the whole code (button, wheel, modifier bits). */
export interface MouseReport {
  button: number;
  col: number;
  row: number;
  release: boolean;
}

/** A pointer action as remote viewers send it. */
export interface MouseAction {
  action: 'down' | 'up' | 'move' | 'wheel';
  /** 0 left, 1 middle, 2 right. */
  button: number;
  /** Not 0 while any button is held. */
  buttons: number;
  wheelDown: boolean;
  modifiers: { shift: boolean; alt: boolean; ctrl: boolean };
  row: number;
  col: number;
}

/** Legacy reports carry each value in one byte. */
const MAX_BYTE = 255;
const MOTION = 32;
const WHEEL_UP = 64;
const WHEEL_DOWN = 65;
const LEGACY_RELEASE = 3;
const SHIFT = 4;
const ALT = 8;
const CTRL = 16;

function encode(
  code: number,
  col: number,
  row: number,
  release: boolean,
  sgr: boolean,
): Uint8Array {
  const c = Math.max(0, Math.floor(col));
  const r = Math.max(0, Math.floor(row));
  if (sgr) {
    const text = `\x1b[<${code};${c + 1};${r + 1}${release ? 'm' : 'M'}`;
    return Uint8Array.from(text, (ch) => ch.charCodeAt(0));
  }
  return Uint8Array.of(
    0x1b,
    0x5b,
    0x4d,
    Math.min(code + 32, MAX_BYTE),
    Math.min(c + 33, MAX_BYTE),
    Math.min(r + 33, MAX_BYTE),
  );
}

export function encodeMouseReport(report: MouseReport, modes: MouseModes): Uint8Array | null {
  if (modes.mouseMode === 0) return null;
  if (modes.mouseSgr) return encode(report.button, report.col, report.row, report.release, true);
  if (report.release && modes.mouseMode === 1000) return null;
  return encode(
    report.release ? LEGACY_RELEASE : report.button,
    report.col,
    report.row,
    false,
    false,
  );
}

export function encodeMouseEvent(event: MouseAction, modes: MouseModes): Uint8Array | null {
  if (modes.mouseMode === 0) return null;
  if (event.action === 'move') {
    const reported = modes.mouseMode === 1003 || (modes.mouseMode === 1002 && event.buttons > 0);
    if (!reported) return null;
  }
  const release = event.action === 'up';
  if (release && modes.mouseMode === 1000 && !modes.mouseSgr) return null;
  let code: number;
  if (event.action === 'wheel') code = event.wheelDown ? WHEEL_DOWN : WHEEL_UP;
  else if (release && !modes.mouseSgr) code = LEGACY_RELEASE;
  else
    code =
      (event.button === 1 ? 1 : event.button === 2 ? 2 : 0) +
      (event.action === 'move' ? MOTION : 0);
  code +=
    (event.modifiers.shift ? SHIFT : 0) +
    (event.modifiers.alt ? ALT : 0) +
    (event.modifiers.ctrl ? CTRL : 0);
  return encode(code, event.col, event.row, release, modes.mouseSgr);
}
