// What a key press in the terminal pane does: scroll history, copy or paste, leave the key to
// the application, switch tabs, or turn it into bytes for the session through KeyEncoder, while
// keeping the pane's copy of the line being typed.
//
// Linux keys: Ctrl+C always goes to the shell; copy is Ctrl+Shift+C and paste Ctrl+Shift+V.
// Ctrl+Shift with a letter is where the application's own chords live (new tab, split, search),
// so those keys, and any key with the Super (Meta) key, are left to the application.

import { KeyEncoder, type KeyEventLike } from '../core/KeyEncoder';
import type { TerminalScreen } from '../core/TerminalScreen';
import {
  backspaceDeleteCount,
  detectAgentCommand,
  eraseLastTyped,
  type AgentCommand,
} from './typedLine';

/** Shift+PageUp and Shift+PageDown move this many rows of history. */
export const HISTORY_PAGE_ROWS = 10;

const BARE_MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS']);

export interface PaneKeyEvent extends KeyEventLike {
  /** Part of an input method's composition, which the terminal does not take. */
  isComposing?: boolean;
}

export interface SubmittedLine {
  typedLine: string;
  renderedLine: string;
}

/** The pane as the key handler sees it. */
export interface PaneKeyTarget {
  readonly screen: TerminalScreen;
  /** The pane's copy of the line being typed; the handler replaces it. */
  typedLine: string;
  restartBlink(): void;
  /** Moves the view into (positive) or out of history and redraws. */
  scrollHistory(rows: number): void;
  /** Redraws after the view jumped back to the live screen or a selection was dropped. */
  refresh(): void;
  copy(text: string): void;
  /** Pastes the clipboard's text as typed text. */
  paste(): void;
  interruptOutputBacklog(): void;
  writeToPty(bytes: Uint8Array): void;
  closeHelpCard?(): void;
  onCycleTab?(delta: 1 | -1): void;
  onCommandSubmitted?(line: SubmittedLine): void;
  /** True when the workspace took the line over and the shell must not get this Enter. */
  onAgentCommandDetected?(command: AgentCommand & { typedLine: string }): boolean;
}

const noModifiers = (e: KeyEventLike) => !e.ctrlKey && !e.altKey && !e.metaKey;
const ctrlShiftLetter = (e: KeyEventLike, letter?: string) =>
  e.ctrlKey &&
  e.shiftKey &&
  !e.altKey &&
  !e.metaKey &&
  (letter === undefined ? /^[a-z]$/i.test(e.key) : e.key.toLowerCase() === letter);

/** Handles one key press; true when the pane consumed it (no default, no propagation). */
export function handlePaneKey(event: PaneKeyEvent, pane: PaneKeyTarget): boolean {
  if (event.isComposing) return false;
  pane.restartBlink();
  const screen = pane.screen;

  if (event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey) {
    if (event.key === 'PageUp' || event.key === 'PageDown') {
      pane.scrollHistory(event.key === 'PageUp' ? HISTORY_PAGE_ROWS : -HISTORY_PAGE_ROWS);
      return true;
    }
  }
  if (ctrlShiftLetter(event, 'c')) {
    const text = screen.selection ? screen.getSelectedText() : '';
    if (text !== '') pane.copy(text);
    return true;
  }
  if (ctrlShiftLetter(event, 'v')) {
    pane.paste();
    return true;
  }
  if (event.metaKey || ctrlShiftLetter(event)) return false;
  if (event.key === 'Tab' && event.ctrlKey && !event.altKey) {
    pane.onCycleTab?.(event.shiftKey ? -1 : 1);
    return true;
  }
  if (BARE_MODIFIERS.has(event.key)) return false;

  const hadSelection = screen.selection !== null;
  const wasScrolled = screen.viewportOffset !== 0 || screen.viewportPixelOffset !== 0;
  screen.resetViewport();
  screen.selection = null;
  if (hadSelection || wasScrolled) {
    screen.dirty = true;
    pane.refresh();
  }

  // Counted before the typed line loses its last cluster, which is the one being erased.
  const plainBackspace = event.key === 'Backspace' && noModifiers(event) && !event.shiftKey;
  const deleteCount = plainBackspace ? backspaceDeleteCount(screen, pane.typedLine) : 1;
  if (updateTypedLine(event, pane)) return true;

  let bytes = KeyEncoder.encode(event, screen);
  if (bytes === null) return false;
  if (event.ctrlKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === 'c')
    pane.interruptOutputBacklog();
  if (plainBackspace && deleteCount > 1) bytes = new Uint8Array(deleteCount).fill(0x7f);
  pane.writeToPty(bytes);
  return true;
}

/** Keeps the typed line; true when an agent took the submitted line over (the key is consumed). */
function updateTypedLine(event: PaneKeyEvent, pane: PaneKeyTarget): boolean {
  const screen = pane.screen;
  const key = event.key;
  if (key === 'Enter' && noModifiers(event)) {
    if (event.shiftKey) {
      pane.typedLine += '\n';
      return false;
    }
    const typed = pane.typedLine.trim();
    const rendered = screen.visibleRowText(screen.getVisibleGrid()[screen.cursor.row] ?? []);
    if (
      typed !== '' &&
      pane.onAgentCommandDetected &&
      (screen.promptMarkers.length === 0 || screen.isAtPrompt())
    ) {
      const agent = detectAgentCommand(typed);
      if (agent && pane.onAgentCommandDetected({ ...agent, typedLine: typed })) return true;
    }
    if (typed !== '' || rendered !== '')
      pane.onCommandSubmitted?.({ typedLine: typed, renderedLine: rendered });
    pane.typedLine = '';
  } else if (key.length === 1 && noModifiers(event)) {
    pane.typedLine += key;
  } else if (key === 'Backspace') {
    pane.typedLine = eraseLastTyped(pane.typedLine, screen.isAtPrompt());
  } else if (key === 'Escape') {
    pane.typedLine = '';
    pane.closeHelpCard?.();
  } else if (event.ctrlKey && ['c', 'u', 'l'].includes(key.toLowerCase())) {
    pane.typedLine = '';
  }
  return false;
}
