// When the help card opens: the pointer rests for 1.5 s on the command word or on a flag of the
// line being typed at the prompt. Every pointer move over the pane's canvas starts the rule
// again; the pane also cancels it when it goes away.

import type { Cell } from '../core/Cell';
import { commandNameOf, tokenizeCommandLine } from './commandLine';

export const HELP_HOVER_DELAY_MS = 1500;

export interface HelpRequest {
  command: string;
  /** The flag under the pointer, when it rested on one. */
  flag?: string;
  /** The pointer in window coordinates when it last moved. */
  x: number;
  y: number;
}

/** What the rule reads of the screen. */
export interface HoverScreen {
  readonly isAltScreen: boolean;
  readonly cursor: { readonly row: number };
  isAtPrompt(): boolean;
  getVisibleGrid(): readonly (readonly Cell[])[];
  visibleRowText(cells: readonly Cell[]): string;
}

export interface HoverMove {
  /** The cell under the pointer (visible rows), or null off the grid. */
  cell: { row: number; col: number } | null;
  x: number;
  y: number;
  typedLine: string;
  enabled: boolean;
  cardOpen: boolean;
}

export interface HoverTimers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const pageTimers: HoverTimers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class HelpHover {
  private pending: unknown = null;

  constructor(
    private readonly open: (request: HelpRequest) => void,
    private readonly timers: HoverTimers = pageTimers,
  ) {}

  cancel(): void {
    if (this.pending !== null) this.timers.clear(this.pending);
    this.pending = null;
  }

  move(screen: HoverScreen, move: HoverMove): void {
    this.cancel();
    const cell = move.cell;
    if (move.cardOpen || !move.enabled || cell === null) return;
    if (!screen.isAtPrompt() || screen.isAltScreen || cell.row !== screen.cursor.row) return;
    const typed = move.typedLine;
    if (typed.trim() === '') return;
    const cells = screen.getVisibleGrid()[cell.row];
    const rowText = cells ? screen.visibleRowText(cells) : '';
    if (rowText === '') return;
    // The typed text is the end of the row when the shell shows it as typed.
    const offset = rowText.endsWith(typed) ? rowText.length - typed.length : 0;
    const position = cell.col - offset;
    if (position < 0 || position >= typed.length) return;
    const token = tokenizeCommandLine(typed, position).currentToken;
    if (token === null || (token.type !== 'command' && token.type !== 'flag')) return;
    const flag = token.type === 'flag' ? token.text : undefined;
    const { x, y } = move;
    this.pending = this.timers.set(() => {
      this.pending = null;
      const command = commandNameOf(typed);
      if (command !== '') this.open({ command, ...(flag !== undefined && { flag }), x, y });
    }, HELP_HOVER_DELAY_MS);
  }
}

/** Where the card goes: beside the pointer, inside the window, above it when there is room. */
export function helpCardPosition(
  request: Pick<HelpRequest, 'x' | 'y'>,
  windowWidth: number,
): { left: number; top: number } {
  return { left: Math.min(request.x, windowWidth - 440), top: Math.max(0, request.y - 420) };
}
