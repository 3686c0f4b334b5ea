// Reading a screen as plain text, row by row in buffer order (scrollback, then grid), and
// picking the command out of a prompt line. Stateless; nothing here changes the screen.

import type { CellRow } from './Cell';
import type { ScreenReader } from './ScreenReader';

/** The text of a row of cells (continuation cells skipped), trailing white space removed. */
export function rowText(row: CellRow | null | undefined): string {
  if (!row) return '';
  let text = '';
  for (const cell of row) if (cell.width !== 0) text += cell.char;
  return text.trimEnd();
}

export function allRowTexts(screen: ScreenReader): string[] {
  const out: string[] = [];
  for (let row = 0; row < screen.bufferLength; row++)
    out.push(screen.getBufferRowText(row).trimEnd());
  return out;
}

/** The text of a buffer row, the index clamped to the buffer. */
export function rowTextAt(screen: ScreenReader, bufferRow: number): string {
  if (screen.bufferLength === 0) return '';
  const row = Math.max(0, Math.min(screen.bufferLength - 1, Math.floor(bufferRow) || 0));
  return screen.getBufferRowText(row).trimEnd();
}

/** Texts of rows from..to inclusive, clamped to the buffer. */
export function rowTextRange(screen: ScreenReader, from: number, to: number): string[] {
  const first = Math.max(0, Math.floor(from));
  const last = Math.min(screen.bufferLength - 1, Math.floor(to));
  const out: string[] = [];
  for (let row = first; row <= last; row++) out.push(screen.getBufferRowText(row).trimEnd());
  return out;
}

/** The last n rows that are not empty, joined with line feeds. */
export function recentScreenText(screen: ScreenReader, n = 50): string {
  const out: string[] = [];
  for (let row = screen.bufferLength - 1; row >= 0 && out.length < n; row--) {
    const text = screen.getBufferRowText(row).trimEnd();
    if (text !== '') out.push(text);
  }
  return out.reverse().join('\n');
}

/** Rows looked at for the last line: a prompt is seldom further up than this. */
const LAST_LINE_ROWS = 8;

export function lastNonEmptyLine(screen: ScreenReader): string {
  const stop = Math.max(0, screen.bufferLength - LAST_LINE_ROWS);
  for (let row = screen.bufferLength - 1; row >= stop; row--) {
    const text = screen.getBufferRowText(row).trimEnd();
    if (text.trim() !== '') return text;
  }
  return '';
}

export function promptLineAt(screen: ScreenReader, bufferRow: number): string {
  return rowTextAt(screen, bufferRow).trimEnd();
}

/** Prompt signs, in the order they are tried. */
const PROMPT_SIGNS = ['$', '#', '❯', '>', '%'];

/** The command typed after a prompt, or the whole line when it looks like a bare command. */
export function commandFromPromptLine(line: string): string {
  const text = line.trim();
  if (text === '') return '';
  for (const sign of PROMPT_SIGNS) {
    const match = new RegExp(`${escapeRegExp(sign)}\\s`, 'u').exec(text);
    if (match === null) continue;
    const rest = text.slice(match.index + sign.length).trim();
    if (rest !== '') return stripTrailingTag(rest);
  }
  if (!/\s\s/u.test(text) && /[A-Za-z0-9._/-]/.test(text)) return stripTrailingTag(text);
  return '';
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Drops one trailing "(tag)" and then one trailing "[tag]" of 1 to 32 characters, as prompts print them. */
export function stripTrailingTag(text: string): string {
  return text
    .trim()
    .replace(/\s+\([^)]{1,32}\)\s*$/u, '')
    .replace(/\s+\[[^\]]{1,32}\]\s*$/u, '')
    .trim();
}

export interface SubmittedLine {
  typedLine: string;
  renderedLine: string;
}

/** The prompt line and command of a submitted line, from what was typed and what the screen shows. */
export function reconcileCommand({ typedLine, renderedLine }: SubmittedLine): {
  promptLine: string;
  command: string;
} {
  const typed = stripTrailingTag(typedLine);
  const rendered = stripTrailingTag(commandFromPromptLine(renderedLine) || renderedLine);
  const promptLine = renderedLine.trim() !== '' ? renderedLine : typedLine;
  const longer = typed.length > rendered.length ? typed : rendered;
  let command: string;
  if (typed === '' || rendered === '') command = typed !== '' ? typed : rendered;
  else if (typed === rendered) command = rendered;
  else if (typed.startsWith(rendered) || rendered.startsWith(typed)) command = longer;
  else if (
    (rendered.length > typed.length && rendered.includes(typed)) ||
    rendered.split(/\s+/u).some((word) => word.includes(typed)) ||
    [...typed].length <= 2
  ) {
    command = rendered;
  } else command = longer;
  return { promptLine, command };
}

/** Rows from..to with their ends trimmed and empty ones dropped: the last n, joined with line feeds. */
export function outputExcerpt(screen: ScreenReader, from: number, to: number, n = 30): string {
  const rows = rowTextRange(screen, from, to).filter((text) => text !== '');
  return rows.slice(Math.max(0, rows.length - n)).join('\n');
}
