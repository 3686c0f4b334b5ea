// The pane's own copy of the line being typed at the prompt, and what it is used for: finding
// a coding agent's command in a submitted line, and how many code points one Backspace must
// erase so that a wide emoji the shell stores as several code points goes in one press.

import type { TerminalScreen } from '../core/TerminalScreen';
import { cellWidth } from '../core/cellWidth';

/** Coding agents recognised by their program name, with the runtime id the workspace uses. */
export const AGENT_COMMANDS: ReadonlyMap<string, string> = new Map([
  ['claude', 'claude-code'],
  ['codex', 'codex'],
  ['aider', 'aider'],
]);

export interface AgentCommand {
  runtimeId: string;
  binary: string;
}

/** An environment assignment in front of a command, such as FOO=1. */
const ASSIGNMENT = /^[A-Za-z_][A-Za-z0-9_]*=/;

/** The agent a submitted line starts, judged by its program word; null for any other line. */
export function detectAgentCommand(line: string): AgentCommand | null {
  const words = line.trim().split(/\s+/);
  const program = words.find((word) => word !== '' && !ASSIGNMENT.test(word));
  if (program === undefined) return null;
  const binary = program.split('/').pop() ?? '';
  const runtimeId = AGENT_COMMANDS.get(binary);
  return runtimeId === undefined ? null : { runtimeId, binary };
}

type Segmenter = { segment(text: string): Iterable<{ segment: string }> };

function graphemeSegmenter(): Segmenter | null {
  const Intl_ = globalThis.Intl as {
    Segmenter?: new (locale?: string, options?: object) => Segmenter;
  };
  return Intl_.Segmenter ? new Intl_.Segmenter(undefined, { granularity: 'grapheme' }) : null;
}

const segmenter = graphemeSegmenter();

/**
 * The last grapheme cluster of a text ('' for ''): by the platform's segmentation, else the
 * last code point.
 */
export function lastGrapheme(text: string, segment: Segmenter | null = segmenter): string {
  if (text === '') return '';
  if (segment) {
    let last = '';
    for (const { segment: cluster } of segment.segment(text)) last = cluster;
    return last;
  }
  return Array.from(text).pop() ?? '';
}

function codePointCount(text: string): number {
  return Array.from(text).length;
}

/**
 * Bytes of DEL one Backspace sends: the number of code points of the wide cluster before the
 * cursor, else 1. At the prompt the typed line says what is there; elsewhere the screen cell
 * left of the cursor does. `typed` is the line as it was before this Backspace.
 */
export function backspaceDeleteCount(
  screen: TerminalScreen,
  typed: string,
  segment: Segmenter | null = segmenter,
): number {
  const atPrompt = screen.isAtPrompt();
  if (atPrompt && typed !== '') {
    const cluster = lastGrapheme(typed, segment);
    if (cellWidth(cluster) === 2) return Math.max(1, codePointCount(cluster));
  }
  const { row, col } = screen.cursor;
  if (!atPrompt || col === 0) return 1;
  const cells = screen.getBufferRow(screen.scrollbackLength + row);
  if (!cells) return 1;
  let at = col - 1;
  while (at > 0 && cells[at]?.width === 0) at--;
  const cell = cells[at];
  if (!cell || cell.char === '' || cell.width !== 2) return 1;
  return Math.max(1, codePointCount(segment ? lastGrapheme(cell.char, segment) : cell.char));
}

/** The typed line after a Backspace: the last cluster at the prompt, else the last UTF-16 unit. */
export function eraseLastTyped(
  typed: string,
  atPrompt: boolean,
  segment: Segmenter | null = segmenter,
): string {
  if (atPrompt && typed !== '')
    return typed.slice(0, typed.length - lastGrapheme(typed, segment).length);
  return typed.slice(0, -1);
}
