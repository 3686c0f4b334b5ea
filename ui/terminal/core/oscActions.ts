// Operating-system commands (OSC Ps ; Pt), one row per number: titles (0, 2), the working
// folder (7), hyperlinks (8) and shell-integration marks (133). Others are ignored and never
// answered.

import type { PromptMarkerType } from './Cell';
import type { TerminalScreen } from './TerminalScreen';

type OscAction = (screen: TerminalScreen, text: string) => void;

function setTitle(screen: TerminalScreen, text: string): void {
  // eslint-disable-next-line no-control-regex
  const title = text.replace(/[\u0000-\u001f\u007f\uFFFD]/g, '').trim();
  if (title === '') return;
  screen.title = title;
  screen.onTitleChange?.(title);
}

/** file://host/path gives the percent-decoded path; any other text is taken as it is. */
export function cwdFromOsc7(text: string): string {
  if (!text.startsWith('file://')) return text;
  const slash = text.indexOf('/', 7);
  if (slash < 0) return text;
  const path = text.slice(slash);
  try {
    return decodeURIComponent(path);
  } catch {
    // A malformed escape means the sender did not encode the path: take it as written.
    return path;
  }
}

const MARK_TYPES: ReadonlySet<string> = new Set(['A', 'B', 'C', 'D']);

export const OSC_ACTIONS: ReadonlyMap<number, OscAction> = new Map<number, OscAction>([
  [0, setTitle],
  [2, setTitle],
  [
    7,
    (screen, text) => {
      const cwd = cwdFromOsc7(text);
      screen.cwd = cwd;
      screen.onCwdChange?.(cwd);
    },
  ],
  [
    8,
    (screen, text) => {
      const separator = text.indexOf(';');
      screen.setHyperlink(separator < 0 ? '' : text.slice(separator + 1));
    },
  ],
  [
    133,
    (screen, text) => {
      const kind = text.charAt(0);
      if (!MARK_TYPES.has(kind)) return;
      const digits = kind === 'D' && text.length > 2 ? /^\d+/.exec(text.slice(2)) : null;
      screen.addPromptMarker(kind as PromptMarkerType, digits ? Number(digits[0]) : undefined);
    },
  ],
]);
