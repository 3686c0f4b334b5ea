// DEC private modes (CSI ? Ps h sets, CSI ? Ps l resets), one row per mode number, after
// xterm's control sequences. Unknown modes are ignored.

import type { TerminalScreen } from './TerminalScreen';

type ModeAction = (screen: TerminalScreen, set: boolean) => void;

function mouse(mode: 1000 | 1002 | 1003): ModeAction {
  // Resetting any mouse mode turns reporting off, whichever one was on.
  return (s, set) => {
    s.mouseMode = set ? mode : 0;
  };
}

export const PRIVATE_MODES: ReadonlyMap<number, ModeAction> = new Map<number, ModeAction>([
  [
    1,
    (s, set) => {
      s.applicationCursorKeys = set;
      s.onModeChange?.();
    },
  ],
  [
    6,
    (s, set) => {
      s.originMode = set;
      s.moveCursor(set ? s.scrollTop : 0, 0);
    },
  ],
  [
    7,
    (s, set) => {
      s.autoWrap = set;
    },
  ],
  [
    25,
    (s, set) => {
      s.cursorHidden = !set;
      s.dirty = true;
    },
  ],
  [47, (s, set) => (set ? s.enterAltScreen() : s.exitAltScreen())],
  [1047, (s, set) => (set ? s.enterAltScreen() : s.exitAltScreen())],
  [1049, (s, set) => (set ? s.enterAltScreen(true) : s.exitAltScreen(true))],
  [1048, (s, set) => (set ? s.saveCursor() : s.restoreCursor())],
  [1000, mouse(1000)],
  [1002, mouse(1002)],
  [1003, mouse(1003)],
  [
    1004,
    (s, set) => {
      s.focusReporting = set;
    },
  ],
  [
    1006,
    (s, set) => {
      s.mouseSgr = set;
    },
  ],
  [
    2004,
    (s, set) => {
      s.bracketedPaste = set;
      s.onModeChange?.();
    },
  ],
  [
    2026,
    (s, set) => {
      s.syncRendering = set;
    },
  ],
]);
