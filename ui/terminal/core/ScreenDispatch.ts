// Gives the parser's calls their meaning on one TerminalScreen: C0 controls and ESC
// sequences (tables below), CSI (csiActions), OSC (oscActions). Replies to status and
// attribute queries leave through the screen's onWriteBack.

import type { CharSetSlot, TerminalScreen } from './TerminalScreen';
import { findCsiRow, type CsiContext } from './csiActions';
import { OSC_ACTIONS } from './oscActions';
import {
  MAX_CSI_PARAMS,
  MAX_PARAM_VALUE,
  type CsiParams,
  type SequenceHandler,
} from './SequenceHandler';
import { encodeUtf8 } from './utf8';

type ScreenAction = (screen: TerminalScreen) => void;

const C0_ROWS: readonly [number, ScreenAction][] = [
  [0x08, (s) => s.backspace()],
  [0x09, (s) => s.tab()],
  [0x0a, (s) => s.linefeed()],
  [0x0b, (s) => s.linefeed()],
  [0x0c, (s) => s.linefeed()],
  [0x0d, (s) => s.carriageReturn()],
  [0x0e, (s) => s.shiftOut()],
  [0x0f, (s) => s.shiftIn()],
];

/** C0 actions indexed by control code, for the per-byte path. */
const C0_ACTIONS: readonly (ScreenAction | undefined)[] = (() => {
  const table = new Array<ScreenAction | undefined>(0x20).fill(undefined);
  for (const [code, action] of C0_ROWS) table[code] = action;
  return table;
})();

const ESC_ACTIONS: ReadonlyMap<string, ScreenAction> = new Map<string, ScreenAction>([
  ['7', (s) => s.saveCursor()],
  ['8', (s) => s.restoreCursor()],
  ['c', (s) => s.fullReset()],
  ['D', (s) => s.linefeed()],
  [
    'E',
    (s) => {
      s.carriageReturn();
      s.linefeed();
    },
  ],
  ['H', (s) => s.setTabStop()],
  ['M', (s) => s.reverseIndex()],
]);

/** ESC ( x and ESC ) x designate G0 and G1. */
const CHARSET_SLOTS: ReadonlyMap<string, CharSetSlot> = new Map([
  ['(', 0],
  [')', 1],
]);

export class ScreenDispatch implements SequenceHandler, CsiContext {
  /**
   * Whether the last thing written was a graphic character (or marks that joined one), which
   * REP repeats; any control or sequence in between forgets it.
   */
  private graphicWritten = false;
  /**
   * The flat codes of an SGR with sub-parameters; never more than its parameters. Reused:
   * a list emptied and pushed to again would get new storage for every such sequence.
   */
  private readonly sgrCodes = new Int32Array(MAX_CSI_PARAMS);

  constructor(readonly screen: TerminalScreen) {}

  // Both print text from `start` and go on over the line ends and plain SGR sequences between
  // its pieces (`betweenText`): colours change in the middle of a line far more often than
  // anything else happens there, and most lines end in CR LF, so that handled here they do
  // not end the run (same effect as the parser's reading of them). Each returns where it
  // stopped. Two loops rather than one taking a writer: one loop calling either writer was
  // measured slower on mixed CJK and emoji text.

  printAscii(bytes: Uint8Array, start: number, end: number): number {
    let from = start;
    for (;;) {
      const stop = this.screen.writeAsciiRun(bytes, from, end);
      if (stop > from) this.graphicWritten = true;
      const next = this.betweenText(bytes, stop, end);
      if (next === stop) return stop;
      // A sequence between two characters: REP after it repeats nothing until one is written.
      this.graphicWritten = false;
      if (next < end && (bytes[next] as number) >= 0x80) return this.printText(bytes, next, end);
      from = next;
    }
  }

  printText(bytes: Uint8Array, start: number, end: number): number {
    let from = start;
    for (;;) {
      const stop = this.screen.writeUtf8Run(bytes, from, end);
      if (stop > from) this.graphicWritten = true;
      const next = this.betweenText(bytes, stop, end);
      if (next === stop) return stop;
      this.graphicWritten = false;
      from = next;
    }
  }

  /**
   * A CR, an LF or a whole SGR with parameters of digits and semicolons only at `start`:
   * carried out as `execute` or `csiDispatch` would, and where it ends returned. Else `start`,
   * and nothing done (the parser reads what is there).
   */
  private betweenText(bytes: Uint8Array, start: number, end: number): number {
    if (start >= end) return start;
    const first = bytes[start] as number;
    if (first === 0x0d) {
      this.screen.carriageReturn();
      return start + 1;
    }
    if (first === 0x0a) {
      this.screen.linefeed();
      return start + 1;
    }
    if (first !== 0x1b || start + 2 >= end || bytes[start + 1] !== 0x5b) return start;
    const codes = this.sgrCodes;
    let n = 0;
    let value = -1;
    let k = start + 2;
    for (; k < end; k++) {
      const b = bytes[k] as number;
      if (b >= 0x30 && b <= 0x39) {
        value = value < 0 ? b - 0x30 : value * 10 + b - 0x30;
        if (value > MAX_PARAM_VALUE) value = MAX_PARAM_VALUE;
      } else if (b === 0x3b) {
        if (n < MAX_CSI_PARAMS) codes[n++] = value < 0 ? 0 : value;
        value = -1;
      } else break;
    }
    if (k >= end || bytes[k] !== 0x6d) return start;
    // As the parser does: a last parameter is closed once anything came after the bracket.
    if (k > start + 2 && n < MAX_CSI_PARAMS) codes[n++] = value < 0 ? 0 : value;
    this.screen.sgr(codes, n);
    return k + 1;
  }

  printCodePoint(cp: number, width: 1 | 2): void {
    this.screen.writeCodePoint(cp, width);
    this.graphicWritten = true;
  }

  print(cluster: string): void {
    this.screen.writeChar(cluster);
    this.graphicWritten = true;
  }

  printCluster(cps: Uint32Array, start: number, end: number): void {
    this.screen.writeCluster(cps, start, end);
    this.graphicWritten = true;
  }

  private forgetGraphic(): void {
    this.graphicWritten = false;
  }

  execute(code: number): void {
    this.forgetGraphic();
    // Line ends are most of the controls programs send: called directly, not through the table.
    if (code === 0x0a) this.screen.linefeed();
    else if (code === 0x0d) this.screen.carriageReturn();
    else C0_ACTIONS[code]?.(this.screen);
  }

  escDispatch(intermediates: string, final: number): void {
    this.forgetGraphic();
    const ch = String.fromCharCode(final);
    if (intermediates === '') ESC_ACTIONS.get(ch)?.(this.screen);
    else if (intermediates.length === 1 && CHARSET_SLOTS.has(intermediates)) {
      this.screen.setCharSet(CHARSET_SLOTS.get(intermediates) as CharSetSlot, ch);
    }
  }

  csiDispatch(params: CsiParams, final: number): void {
    // SGR is most of what programs send: straight to it.
    if (final === 0x6d && params.marker === 0) this.sgr(params);
    else findCsiRow(params, final)?.run(this.screen, params, this);
    if (final !== 0x62) this.forgetGraphic();
  }

  oscDispatch(payload: string): void {
    this.forgetGraphic();
    const separator = payload.indexOf(';');
    if (separator < 0) return;
    const number = payload.slice(0, separator);
    if (!/^\d+$/.test(number)) return;
    OSC_ACTIONS.get(Number(number))?.(this.screen, payload.slice(separator + 1));
  }

  reply(text: string): void {
    this.screen.onWriteBack?.(encodeUtf8(text));
  }

  /**
   * REP (CSI Ps b): the preceding graphic character again, Ps times. It is read back from
   * the cell it went to, so marks that joined it come along whichever batch they arrived in.
   */
  repeatLastGraphic(times: number): void {
    if (this.graphicWritten) this.screen.repeatLastCell(times);
  }

  /**
   * SGR with colon sub-parameters folded into the flat codes the screen reads: 4:n gives
   * underline on or off, 38:5:n / 38:2:[cs:]r:g:b (and 48) give their colour, underline
   * colour (58) is dropped, and other sub-parameters are dropped with their parameter kept.
   */
  sgr(p: CsiParams): void {
    if (p.intermediates !== '') return;
    let plain = true;
    for (let i = 0; i < p.count; i++) if (p.subparams[i] === 1) plain = false;
    if (plain) {
      this.screen.sgr(p.values, p.count);
      return;
    }
    const codes = this.sgrCodes;
    let n = 0;
    let i = 0;
    while (i < p.count) {
      const main = p.get(i);
      let end = i + 1;
      while (end < p.count && p.isSubparam(end)) end++;
      if (end === i + 1) codes[n++] = main;
      else if (main === 4) codes[n++] = p.get(i + 1) === 0 ? 24 : 4;
      else if (main === 38 || main === 48) n = putExtendedColor(codes, n, main, p, i + 1, end);
      else if (main !== 58) codes[n++] = main;
      i = end;
    }
    // Parameters that all dropped out (an underline colour alone) change nothing.
    if (n > 0) this.screen.sgr(codes, n);
  }
}

/**
 * 38/48 with colon sub-parameters [from, to), in the flat form, stored in `codes` from `n`
 * (nothing when incomplete); returns the new count.
 */
function putExtendedColor(
  codes: Int32Array,
  n: number,
  main: number,
  p: CsiParams,
  from: number,
  to: number,
): number {
  const kind = p.get(from);
  const count = to - from;
  if (kind === 5 && count >= 2) {
    codes[n] = main;
    codes[n + 1] = 5;
    codes[n + 2] = p.get(from + 1);
    return n + 3;
  }
  if (kind === 2 && count >= 4) {
    // With five values the first is a colour space, which is skipped.
    const at = count >= 5 ? from + 2 : from + 1;
    codes[n] = main;
    codes[n + 1] = 2;
    codes[n + 2] = p.get(at);
    codes[n + 3] = p.get(at + 1);
    codes[n + 4] = p.get(at + 2);
    return n + 5;
  }
  return n;
}
