// An agent's screen as styled text rows: what the orchestration view draws as the agent's live
// output. Each row is a list of runs of equal style; blank rows at the end are dropped and only
// the newest rows are kept, so a long history costs a bounded amount per flush.
import type { Cell, CellAttrs, CellColor, CellRow } from '../terminal/core/Cell';
import { sameColor } from '../terminal/core/Cell';
import type { TerminalScreen } from '../terminal/core/TerminalScreen';

/** One styled piece of an output row. */
export interface OutputRun {
  text: string;
  fg: CellColor;
  bg: CellColor;
  attrs: CellAttrs;
}

/** A row of runs; an empty list is a blank row. */
export type OutputRow = OutputRun[];

/** The newest rows an output listener is handed: enough to read back a long answer. */
export const OUTPUT_ROW_CAP = 1500;

function sameAttrs(a: CellAttrs, b: CellAttrs): boolean {
  // The hyperlink is not part of the look of a run.
  return (
    a.bold === b.bold &&
    a.italic === b.italic &&
    a.underline === b.underline &&
    a.strikethrough === b.strikethrough &&
    a.inverse === b.inverse &&
    a.dim === b.dim
  );
}

function sameStyle(run: OutputRun, cell: Cell): boolean {
  return (
    sameColor(run.fg, cell.fg) && sameColor(run.bg, cell.bg) && sameAttrs(run.attrs, cell.attrs)
  );
}

/** The runs of one screen row; a row with no visible character (even if coloured) is blank. */
export function rowRuns(cells: CellRow): OutputRow {
  let last = -1;
  for (let col = cells.length - 1; col >= 0; col--) {
    const cell = cells[col] as Cell;
    if (cell.width !== 0 && cell.char !== ' ' && cell.char !== '') {
      last = col;
      break;
    }
  }
  const runs: OutputRow = [];
  let current: OutputRun | undefined;
  for (let col = 0; col <= last; col++) {
    const cell = cells[col] as Cell;
    if (cell.width === 0) continue;
    if (current && sameStyle(current, cell)) {
      current.text += cell.char;
    } else {
      current = { text: cell.char, fg: cell.fg, bg: cell.bg, attrs: cell.attrs };
      runs.push(current);
    }
  }
  return runs;
}

/**
 * Scrollback then grid, oldest first, without the blank rows at the end, at most `cap` rows
 * (the newest). Rows are read from the end, so a full scrollback costs only the rows kept.
 */
export function outputRows(screen: TerminalScreen, cap = OUTPUT_ROW_CAP): OutputRow[] {
  const rows: OutputRow[] = [];
  let trailing = true;
  for (let r = screen.bufferLength - 1; r >= 0 && rows.length < cap; r--) {
    const runs = rowRuns(screen.getBufferRow(r) ?? []);
    if (trailing && runs.length === 0) continue;
    trailing = false;
    rows.push(runs);
  }
  return rows.reverse();
}
