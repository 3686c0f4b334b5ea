// Turns the prompt marks of each terminal screen into CommandRun records: a "B" mark (the
// command starts) opens a run, the next "D" mark (it ended, with its exit code) finishes it.
//
// Marks are followed by identity, not by their index in the screen's list: the screen cuts its
// list to the newest 500 when it passes 1000, empties it on a clear and thins it when scrollback
// rows go, and every one of those drops marks from the front. So the marks after the newest mark
// already handled are the new ones, and when that mark is gone every mark left is new. A mark's
// row is kept up to date by the screen itself, so an open run reads its start row from its mark.

import type { PromptMarker } from '../core/Cell';
import type { ScreenReader } from '../core/ScreenReader';
import {
  commandFromPromptLine,
  lastNonEmptyLine,
  outputExcerpt,
  promptLineAt,
  reconcileCommand,
  type SubmittedLine,
} from '../core/screenText';
import type { CommandRun } from './CommandRun';

/** Output rows a run keeps. */
export const EXCERPT_ROWS = 40;

/** What the tracker reads of a screen; it never changes one. */
export interface TrackedScreen extends ScreenReader {
  readonly promptMarkers: readonly PromptMarker[];
  readonly cwd: string;
  readonly title: string;
}

export interface SubmittedCommand {
  promptLine: string;
  command: string;
  submittedAt: number;
  /** The text typed, as the pane kept it. */
  typed: string;
}

interface OpenRun {
  startedAt: number;
  startMark: PromptMarker;
  /** The "C" mark: where the output begins. */
  outputMark: PromptMarker | null;
  /** The command came from the line the user submitted (not from the screen). */
  fromSubmitted: boolean;
  cwd: string;
  promptLine: string;
  command: string;
  title: string;
}

interface PaneRuns {
  /** The newest mark handled. */
  lastMark: PromptMarker | null;
  /**
   * Lines submitted and not yet matched to a start mark, oldest first: several commands can
   * start and end between two reads of the marks.
   */
  submitted: SubmittedCommand[];
  open: OpenRun | null;
}

export class CommandRunTracker {
  private readonly panes = new Map<string, PaneRuns>();

  constructor(private readonly newId: () => string = () => crypto.randomUUID()) {}

  private pane(paneId: string): PaneRuns {
    let entry = this.panes.get(paneId);
    if (!entry) {
      entry = { lastMark: null, submitted: [], open: null };
      this.panes.set(paneId, entry);
    }
    return entry;
  }

  /** A line the user submitted with Enter; the start mark of its command takes it. */
  recordSubmitted(paneId: string, line: SubmittedLine, now: number): void {
    const { promptLine, command } = reconcileCommand(line);
    const queue = this.pane(paneId).submitted;
    queue.push({
      promptLine,
      command: command !== '' ? command : promptLine.trim(),
      submittedAt: now,
      typed: line.typedLine.trim(),
    });
    if (queue.length > MAX_QUEUED_LINES) queue.shift();
  }

  /** Forgets a pane (closed, or restarted with a new screen): its marks, open run and line. */
  forget(paneId: string): void {
    this.panes.delete(paneId);
  }

  /** Forgets every pane not in `alive`. */
  retain(alive: ReadonlySet<string>): void {
    for (const id of this.panes.keys()) if (!alive.has(id)) this.panes.delete(id);
  }

  /** Handles the marks added since the last poll; the finished runs, oldest first. */
  poll(screens: Iterable<readonly [string, TrackedScreen]>, now: number): CommandRun[] {
    const runs: CommandRun[] = [];
    for (const [paneId, screen] of screens) {
      const marks = screen.promptMarkers;
      const state = this.pane(paneId);
      const fresh = newMarks(marks, state.lastMark);
      if (fresh.length === 0) continue;
      state.lastMark = fresh[fresh.length - 1] ?? null;
      for (const mark of fresh) {
        if (mark.type === 'B') this.start(state, screen, mark, now);
        else if (mark.type === 'C' && state.open) state.open.outputMark ??= mark;
        else if (mark.type === 'D' && state.open) {
          // No output-start mark between them: no command ran (fish draws its prompt again,
          // with a new start mark and an end mark, after an empty line or a repaint).
          const ran = state.open.outputMark !== null;
          const run = ran ? this.finish(paneId, state, state.open, screen, mark, now) : null;
          state.open = null;
          if (run) runs.push(run);
        }
      }
    }
    return runs;
  }

  /**
   * The submitted line of the command whose start mark this is: the oldest queued line the
   * screen shows at the mark (fish writes it on the mark's row, zsh and bash on the row above).
   * Lines older than the one taken never started a command. None matches: the screen decides.
   */
  private takeSubmitted(
    state: PaneRuns,
    screen: TrackedScreen,
    mark: PromptMarker,
  ): SubmittedCommand | null {
    const queue = state.submitted;
    if (queue.length === 0) return null;
    const rows = [
      promptLineAt(screen, mark.row),
      mark.row > 0 ? promptLineAt(screen, mark.row - 1) : '',
    ];
    const shownRow = (text: string) =>
      text === '' ? undefined : rows.find((row) => row.trimEnd().endsWith(text));
    // A command that is the whole line read at Enter is only the prompt (nothing was echoed
    // yet, or nothing was typed): it says nothing about which command this is.
    const readCommand = (line: SubmittedCommand) =>
      line.command.trim() === line.promptLine.trim() ? '' : line.command.trim();
    const at = queue.findIndex(
      (line) => shownRow(line.typed) !== undefined || shownRow(readCommand(line)) !== undefined,
    );
    if (at >= 0) {
      const line = queue.splice(0, at + 1)[at] as SubmittedCommand;
      // Enter can come before the shell has echoed the line, and then the line read from the
      // screen at Enter is the bare prompt: the screen now shows what was typed.
      const row = shownRow(line.typed);
      if (shownRow(readCommand(line)) === undefined && row !== undefined)
        return { ...line, promptLine: row, command: line.typed };
      return line;
    }
    return null;
  }

  private start(state: PaneRuns, screen: TrackedScreen, mark: PromptMarker, now: number): void {
    const submitted = this.takeSubmitted(state, screen, mark);
    const promptLine: string =
      submitted?.promptLine || promptLineAt(screen, mark.row) || lastNonEmptyLine(screen);
    state.open = {
      startedAt: now,
      startMark: mark,
      outputMark: null,
      fromSubmitted: submitted !== null,
      cwd: mark.cwd ?? screen.cwd,
      promptLine,
      command: submitted?.command || commandFromPromptLine(promptLine),
      title: screen.title,
    };
  }

  /**
   * The first output row: the "C" mark's (zsh and bash write "B" there too; fish writes "B" at
   * the end of its prompt). A mark the screen has let go of took its rows with it (cleared, or
   * scrolled out of the scrollback), so the output then starts at the top of what is left.
   */
  private outputStart(open: OpenRun, screen: TrackedScreen): number {
    const listed = (mark: PromptMarker | null) =>
      mark !== null && screen.promptMarkers.includes(mark);
    if (listed(open.outputMark)) return Math.max(0, open.outputMark?.row ?? 0);
    if (open.outputMark === null && listed(open.startMark)) return Math.max(0, open.startMark.row);
    return 0;
  }

  private finish(
    paneId: string,
    state: PaneRuns,
    open: OpenRun,
    screen: TrackedScreen,
    end: PromptMarker,
    now: number,
  ): CommandRun | null {
    // fish marks the command's start at the end of its prompt, before the line is typed: a line
    // submitted after that start belongs to this run, and the prompt row holds it by now.
    let promptLine = open.promptLine;
    let command = open.command;
    const late = open.fromSubmitted ? null : this.takeSubmitted(state, screen, open.startMark);
    if (late !== null) {
      promptLine = late.promptLine;
      command = late.command;
    } else if (!open.fromSubmitted && screen.promptMarkers.includes(open.startMark)) {
      // zsh and bash write "B" with "C" on the first output row, below the prompt row.
      const sameRow = open.outputMark !== null && open.outputMark.row === open.startMark.row;
      const row = sameRow ? open.startMark.row - 1 : open.startMark.row;
      const shown = row >= 0 ? promptLineAt(screen, row) : '';
      if (shown.trim() !== '') {
        promptLine = shown;
        command = commandFromPromptLine(shown);
      }
    }
    promptLine ||= lastNonEmptyLine(screen);
    command ||= commandFromPromptLine(promptLine);
    const excerpt = outputExcerpt(
      screen,
      this.outputStart(open, screen),
      end.row - 1,
      EXCERPT_ROWS,
    );
    const exitCode = end.exitCode;
    if (
      command.trim() === '' &&
      excerpt.trim() === '' &&
      (exitCode === undefined || exitCode === 0)
    )
      return null;
    const run: CommandRun = {
      id: this.newId(),
      paneId,
      command,
      promptLine,
      cwd: open.cwd || screen.cwd,
      startedAt: open.startedAt,
      finishedAt: now,
      outputExcerpt: excerpt,
      title: open.title || screen.title,
    };
    if (exitCode !== undefined) run.exitCode = exitCode;
    return run;
  }
}

/** Lines kept waiting for their start marks; a shell without the integration never sends any. */
const MAX_QUEUED_LINES = 20;

/** The marks after `last`; all of them when `last` is gone (or none was handled yet). */
function newMarks(marks: readonly PromptMarker[], last: PromptMarker | null): PromptMarker[] {
  if (marks.length === 0) return [];
  if (last === null) return marks.slice();
  if (marks[marks.length - 1] === last) return [];
  const at = marks.lastIndexOf(last);
  return marks.slice(at + 1);
}
