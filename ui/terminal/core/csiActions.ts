// Control sequences (CSI ... final), one row each, after ECMA-48 and xterm's control
// sequences. A row matches its final byte, its intermediates exactly, and only the private
// markers it lists: a marker or an intermediate makes a different control function, which is
// ignored unless a row names it.

import type { CsiParams } from './SequenceHandler';
import type { CursorShape, TerminalScreen } from './TerminalScreen';
import { PRIVATE_MODES } from './privateModes';

/** What a row may need from the dispatch besides the screen. */
export interface CsiContext {
  reply(text: string): void;
  repeatLastGraphic(times: number): void;
  sgr(params: CsiParams): void;
}

export interface CsiRow {
  final: string;
  intermediates?: string;
  /** Private markers accepted besides none ('' stands for none); by default none only. */
  markers?: string;
  run(screen: TerminalScreen, p: CsiParams, context: CsiContext): void;
}

const NO_MARKER = '';

/** Row of a CUP/VPA target: origin mode counts from the top of the scroll region. */
function targetRow(s: TerminalScreen, n: number): number {
  return n - 1 + (s.originMode ? s.scrollTop : 0);
}

const CURSOR_STYLES: ReadonlyMap<number, [CursorShape, boolean]> = new Map([
  [0, ['block', true]],
  [1, ['block', true]],
  [2, ['block', false]],
  [3, ['underline', true]],
  [4, ['underline', false]],
  [5, ['bar', true]],
  [6, ['bar', false]],
]);

function setModes(s: TerminalScreen, p: CsiParams, set: boolean): void {
  for (let i = 0; i < p.count; i++) {
    const mode = p.get(i);
    if (p.marker === 0x3f) PRIVATE_MODES.get(mode)?.(s, set);
    else if (mode === 4) s.insertMode = set;
  }
}

export const CSI_ROWS: readonly CsiRow[] = [
  { final: 'A', run: (s, p) => s.moveCursor(s.cursor.row - p.count1(0), s.cursor.col) },
  { final: 'B', run: (s, p) => s.moveCursor(s.cursor.row + p.count1(0), s.cursor.col) },
  { final: 'C', run: (s, p) => s.moveCursor(s.cursor.row, s.cursor.col + p.count1(0)) },
  { final: 'D', run: (s, p) => s.moveCursor(s.cursor.row, s.cursor.col - p.count1(0)) },
  { final: 'E', run: (s, p) => s.moveCursor(s.cursor.row + p.count1(0), 0) },
  { final: 'F', run: (s, p) => s.moveCursor(s.cursor.row - p.count1(0), 0) },
  { final: 'G', run: (s, p) => s.moveCursor(s.cursor.row, p.count1(0) - 1) },
  { final: 'H', run: (s, p) => s.moveCursor(targetRow(s, p.count1(0)), p.count1(1) - 1) },
  { final: 'f', run: (s, p) => s.moveCursor(targetRow(s, p.count1(0)), p.count1(1) - 1) },
  { final: 'd', run: (s, p) => s.moveCursor(targetRow(s, p.count1(0)), s.cursor.col) },
  // '?' is the selective form (DECSED, DECSEL); without protected cells it erases the same.
  { final: 'J', markers: '?', run: (s, p) => s.eraseInDisplay(p.get(0)) },
  { final: 'K', markers: '?', run: (s, p) => s.eraseInLine(p.get(0)) },
  { final: 'L', run: (s, p) => s.insertLines(p.count1(0)) },
  { final: 'M', run: (s, p) => s.deleteLines(p.count1(0)) },
  { final: 'P', run: (s, p) => s.deleteCharacters(p.count1(0)) },
  { final: '@', run: (s, p) => s.insertCharacters(p.count1(0)) },
  { final: 'S', run: (s, p) => s.scrollContentUp(p.count1(0)) },
  { final: 'T', run: (s, p) => s.scrollContentDown(p.count1(0)) },
  { final: 'X', run: (s, p) => s.eraseCharacters(p.count1(0)) },
  { final: 'I', run: (s, p) => s.tab(p.count1(0)) },
  { final: 'Z', run: (s, p) => s.tabBackward(p.count1(0)) },
  { final: 'g', run: (s, p) => s.clearTabStop(p.get(0)) },
  { final: 'h', markers: '?', run: (s, p) => setModes(s, p, true) },
  { final: 'l', markers: '?', run: (s, p) => setModes(s, p, false) },
  { final: 'r', run: (s, p) => s.setScrollRegion(p.count1(0) - 1, p.get(1) || s.rows) },
  // SCOSC/SCORC only in their plain form: CSI > 1 u and the like are keyboard-protocol requests.
  { final: 's', run: (s, p) => p.count <= 1 && s.saveCursor() },
  { final: 'u', run: (s, p) => p.count <= 1 && s.restoreCursor() },
  {
    final: 'm',
    markers: '>',
    run: (s, p, c) => (p.marker === 0 ? c.sgr(p) : setModifyOtherKeys(s, p)),
  },
  { final: 'n', markers: '?', run: (s, p, c) => deviceStatus(s, p, c) },
  { final: 'c', markers: '<=>?', run: (_s, p, c) => p.get(0) === 0 && c.reply('\x1b[?1;2c') },
  { final: 'b', run: (_s, p, c) => c.repeatLastGraphic(p.count1(0)) },
  { final: 'p', intermediates: '!', run: (s) => s.softReset() },
  {
    final: 'q',
    intermediates: ' ',
    run: (s, p) => {
      const style = CURSOR_STYLES.get(p.get(0));
      if (style) [s.cursorShape, s.cursorBlink] = style;
      s.dirty = true;
    },
  },
];

function setModifyOtherKeys(s: TerminalScreen, p: CsiParams): void {
  if (p.get(0) !== 4) return;
  const value = p.get(1);
  if (value === s.modifyOtherKeys) return;
  s.modifyOtherKeys = value;
  s.onModeChange?.();
}

function deviceStatus(s: TerminalScreen, p: CsiParams, c: CsiContext): void {
  const code = p.get(0);
  if (code === 5) c.reply('\x1b[0n');
  else if (code === 6) {
    const row = s.cursor.row - (s.originMode ? s.scrollTop : 0) + 1;
    c.reply(`\x1b[${row};${s.cursor.col + 1}R`);
  }
}

/** Rows by final byte, for dispatch. */
export const CSI_BY_FINAL: ReadonlyMap<number, readonly CsiRow[]> = (() => {
  const map = new Map<number, CsiRow[]>();
  for (const row of CSI_ROWS) {
    const code = row.final.charCodeAt(0);
    map.set(code, [...(map.get(code) ?? []), row]);
  }
  return map;
})();

/** Rows of plain sequences (no marker, no intermediate) by final byte: the common case. */
const PLAIN_BY_FINAL: readonly (CsiRow | undefined)[] = Array.from({ length: 0x80 }, (_, code) =>
  CSI_BY_FINAL.get(code)?.find((row) => (row.intermediates ?? '') === ''),
);

export function findCsiRow(p: CsiParams, final: number): CsiRow | undefined {
  if (p.marker === 0 && p.intermediates === '') return PLAIN_BY_FINAL[final];
  const rows = CSI_BY_FINAL.get(final);
  if (rows === undefined) return undefined;
  const marker = p.marker === 0 ? NO_MARKER : String.fromCharCode(p.marker);
  for (const row of rows) {
    if ((row.intermediates ?? '') !== p.intermediates) continue;
    if (marker === NO_MARKER || (row.markers ?? '').includes(marker)) return row;
  }
  return undefined;
}
