// Turns the bytes a program writes into calls on a SequenceHandler (by default the
// ScreenDispatch of one TerminalScreen): text as grapheme clusters, C0 controls, and ESC,
// CSI and OSC sequences (ECMA-48, xterm's control sequences). State carries over between
// `process` calls, so a sequence, a UTF-8 character or a cluster may be split anywhere.

import { Action, State, TABLE } from './parserTable';
import { ScreenDispatch } from './ScreenDispatch';
import {
  CsiParams,
  MAX_CSI_PARAMS,
  MAX_PARAM_VALUE,
  type SequenceHandler,
} from './SequenceHandler';
import { TerminalScreen } from './TerminalScreen';
import { GraphemeSegmenter, MAX_CELL_CODE_POINTS, simpleWidth } from './graphemes';
import { codePointWidth, isEmojiPresentation } from './cellWidth';
import { decodeUtf8, simpleCodePointAt, validCodePoint } from './utf8';

/** An unterminated OSC must not grow memory without bound; a longer payload is dropped. */
export const MAX_OSC_BYTES = 1024 * 1024;

export class VtParser {
  state: State = State.Ground;
  readonly handler: SequenceHandler;
  /** The screen driven, when the parser was made for one. */
  readonly terminal: TerminalScreen | null;

  private readonly params = new CsiParams();
  private currentParam = -1;
  private nextIsSubparam = false;
  private intermediates = '';
  private oscBytes = new Uint8Array(256);
  private oscLength = 0;
  private oscOverflow = false;
  private readonly oscByte = new Uint8Array(1);
  private utf8CodePoint = 0;
  private utf8Length = 0;
  private utf8Remaining = 0;
  /**
   * A cluster held back because what follows may still extend it: its first code points
   * (at most MAX_CELL_CODE_POINTS) and where its segmentation stands.
   */
  private held = new Uint32Array(MAX_CELL_CODE_POINTS);
  private heldLength = 0;
  private heldSegmenter = new GraphemeSegmenter();

  constructor(target: TerminalScreen | SequenceHandler) {
    if (target instanceof TerminalScreen) {
      this.terminal = target;
      this.handler = new ScreenDispatch(target);
    } else {
      this.terminal = null;
      this.handler = target;
    }
  }

  /** Consumes every byte, in order. */
  process(bytes: Uint8Array): void {
    const end = bytes.length;
    let i = 0;
    while (i < end) {
      const byte = bytes[i] as number;
      let next = i;
      if (this.state === State.Ground && byte >= 0x20 && byte !== 0x7f)
        i = this.processText(bytes, i, end);
      else if (this.state === State.Ground && byte < 0x20 && byte !== 0x1b) {
        // A control in ground (line ends above all) runs at once and the state stays: what
        // processByte does for it, without the table.
        this.utf8Remaining = 0;
        this.flushPendingPrintable();
        this.handler.execute(byte);
        i++;
      } else if (
        this.state === State.Ground &&
        byte === 0x1b &&
        i + 1 < end &&
        bytes[i + 1] === 0x5b &&
        (next = this.processSimpleCsi(bytes, i, end)) > i
      ) {
        // ESC abandons a UTF-8 sequence in progress, also when the CSI is read in one step.
        this.utf8Remaining = 0;
        i = next;
      } else if (
        (this.state === State.OscString || this.state === State.IgnoredString) &&
        byte !== 0x07 &&
        byte !== 0x1b
      ) {
        // The body of an OSC (kept) or of a DCS, PM or APC string (dropped) up to BEL or ESC,
        // in one step rather than byte by byte.
        let stop = i + 1;
        while (stop < end && bytes[stop] !== 0x07 && bytes[stop] !== 0x1b) stop++;
        if (this.state === State.OscString) this.putOscBytes(bytes, i, stop);
        i = stop;
      } else {
        // Everything else, a CSI that is not simple or that the end of the batch cuts among
        // it, goes through the state machine: one call for all of them, so that the first
        // such sequence does not find a call the compiler has never seen run.
        this.processByte(byte);
        i++;
      }
    }
  }

  /**
   * A whole CSI with only a private marker, digits and separators, read in one loop with the
   * same result as the state machine. Returns where it ends, or `start` when the sequence
   * holds anything else or is cut by the end of the batch (the state machine then reads it).
   */
  private processSimpleCsi(bytes: Uint8Array, start: number, end: number): number {
    let j = start + 2;
    let marker = 0;
    if (j < end && (bytes[j] as number) >= 0x3c && (bytes[j] as number) <= 0x3f)
      marker = bytes[j++] as number;
    // Parameters are read into the shared record as they come; when the sequence turns out
    // not to be simple, the state machine starts it again from ESC and clears the record.
    const p = this.params;
    p.count = 0;
    let value = -1;
    let subparam = false;
    let k = j;
    for (; k < end; k++) {
      const b = bytes[k] as number;
      if (b >= 0x30 && b <= 0x39) {
        // Compared rather than Math.min, which the compiler takes for a double: the whole
        // loop would then run on doubles, converted back at every step.
        value = value < 0 ? b - 0x30 : value * 10 + b - 0x30;
        if (value > MAX_PARAM_VALUE) value = MAX_PARAM_VALUE;
      } else if (b === 0x3b || b === 0x3a) {
        if (p.count < MAX_CSI_PARAMS) {
          p.values[p.count] = value < 0 ? 0 : value;
          p.subparams[p.count] = subparam ? 1 : 0;
          p.count++;
        }
        value = -1;
        subparam = b === 0x3a;
      } else break;
    }
    if (k >= end) return start;
    const final = bytes[k] as number;
    if (final < 0x40 || final > 0x7e) return start;
    // The state machine closes a last parameter when it is in the parameter state: after a
    // marker, a digit or a separator.
    if ((marker !== 0 || k > j) && p.count < MAX_CSI_PARAMS) {
      p.values[p.count] = value < 0 ? 0 : value;
      p.subparams[p.count] = subparam ? 1 : 0;
      p.count++;
    }
    this.flushPendingPrintable();
    p.marker = marker;
    p.intermediates = '';
    this.handler.csiDispatch(p, final);
    return k + 1;
  }

  /** Writes a held cluster, if any. */
  flushPendingPrintable(): void {
    if (this.heldLength === 0) return;
    const heldLength = this.heldLength;
    this.heldLength = 0;
    this.emitCluster(this.held, 0, heldLength);
  }

  private processByte(byte: number): void {
    // A byte that cannot continue a UTF-8 sequence abandons it (in ground only a control
    // can get here with one in progress).
    this.utf8Remaining = 0;
    const entry = TABLE[(this.state << 8) | byte] as number;
    const action = entry >> 4;
    const next = (entry & 15) as State;
    switch (action) {
      case Action.Execute:
        this.flushPendingPrintable();
        this.handler.execute(byte);
        return;
      case Action.EnterEscape:
        this.flushPendingPrintable();
        this.clearSequence();
        break;
      case Action.Collect:
        if (byte >= 0x3c && byte <= 0x3f) this.params.marker = byte;
        else this.intermediates += String.fromCharCode(byte);
        break;
      case Action.Param:
        this.currentParam = Math.min(
          MAX_PARAM_VALUE,
          (this.currentParam < 0 ? 0 : this.currentParam * 10) + byte - 0x30,
        );
        break;
      case Action.Separator:
        this.closeParam(this.nextIsSubparam);
        this.nextIsSubparam = byte === 0x3a;
        break;
      case Action.CloseParam:
        this.closeParam(false);
        this.intermediates += String.fromCharCode(byte);
        break;
      case Action.EscDispatch:
        this.handler.escDispatch(this.intermediates, byte);
        break;
      case Action.CsiDispatch:
        if (this.state === State.CsiParam) this.closeParam(this.nextIsSubparam);
        this.params.intermediates = this.intermediates;
        this.handler.csiDispatch(this.params, byte);
        break;
      case Action.OscStart:
        this.oscLength = 0;
        this.oscOverflow = false;
        break;
      case Action.OscPut:
        this.oscByte[0] = byte;
        this.putOscBytes(this.oscByte, 0, 1);
        break;
      case Action.OscEnd:
      case Action.OscEndEscape:
        if (!this.oscOverflow)
          this.handler.oscDispatch(decodeUtf8(this.oscBytes.subarray(0, this.oscLength)));
        this.oscLength = 0;
        if (action === Action.OscEndEscape) this.clearSequence();
        break;
    }
    this.state = next;
  }

  private clearSequence(): void {
    this.params.count = 0;
    this.params.marker = 0;
    this.params.intermediates = '';
    this.currentParam = -1;
    this.nextIsSubparam = false;
    this.intermediates = '';
  }

  private closeParam(subparam: boolean): void {
    const p = this.params;
    if (p.count < MAX_CSI_PARAMS) {
      p.values[p.count] = this.currentParam < 0 ? 0 : this.currentParam;
      p.subparams[p.count] = subparam ? 1 : 0;
      p.count++;
    }
    this.currentParam = -1;
  }

  /** Appends bytes [from, to) to the OSC payload; past MAX_OSC_BYTES the payload is dropped. */
  private putOscBytes(bytes: Uint8Array, from: number, to: number): void {
    if (this.oscOverflow) return;
    const length = this.oscLength + to - from;
    if (length > MAX_OSC_BYTES) {
      this.oscOverflow = true;
      return;
    }
    if (length > this.oscBytes.length) {
      let capacity = this.oscBytes.length * 2;
      while (capacity < length) capacity *= 2;
      const grown = new Uint8Array(Math.min(MAX_OSC_BYTES, capacity));
      grown.set(this.oscBytes.subarray(0, this.oscLength));
      this.oscBytes = grown;
    }
    this.oscBytes.set(bytes.subarray(from, to), this.oscLength);
    this.oscLength = length;
  }

  /** Text in ground: bytes 0x20..0xFF except DEL from `start`. Returns where the text ends. */
  private processText(bytes: Uint8Array, start: number, end: number): number {
    let i = start;
    for (;;) {
      if (this.utf8Remaining === 0 && this.heldLength === 0) {
        // Characters that each form a cluster of their own go to the screen as bytes: ASCII
        // above all, then most CJK and Latin text. Zero-width marks after one attach to its
        // cell when they come (see GraphemeSegmenter), so it need not wait for what follows.
        if ((bytes[i] as number) < 0x80) i = this.handler.printAscii(bytes, i, end);
        if (i < end && (bytes[i] as number) >= 0x80) i = this.handler.printText(bytes, i, end);
        if (i === end || isTextEnd(bytes[i] as number)) return i;
      }
      i = this.decodeClusters(bytes, i, end);
      if (i === end || isTextEnd(bytes[i] as number)) return i;
    }
  }

  /**
   * Decodes text from `start` and writes it cluster by cluster, up to a control or DEL, the
   * end of the batch (where the last cluster is held when what comes next may extend it),
   * or two characters of their own in a row, which are left for `printText`. Returns where
   * it stopped.
   */
  private decodeClusters(bytes: Uint8Array, start: number, end: number): number {
    // The cluster being read is `held`: a cluster held from the batch before goes on.
    const held = this.held;
    const segmenter = this.heldSegmenter;
    let count = this.heldLength;
    this.heldLength = 0;
    let remaining = this.utf8Remaining;
    // What the batch before left (a held cluster, a cut sequence) is read here; once its
    // cluster is written, the rest goes back to the quicker paths.
    const resumed = count > 0 || remaining > 0;
    let codePoint = this.utf8CodePoint;
    let length = this.utf8Length;
    // Where the sequence being assembled began; before `start` when an earlier batch began it.
    let sequenceStart = start - 1;
    // Where the cluster being read began, likewise.
    let clusterStart = start - 1;
    let i = start;
    for (; i < end; i++) {
      const b = bytes[i] as number;
      let cp: number;
      let cpStart: number;
      if (b < 0x80) {
        if (b < 0x20 || b === 0x7f) break;
        remaining = 0; // a partial sequence before it is abandoned silently
        cp = b;
        cpStart = i;
      } else if (b < 0xc0) {
        if (remaining === 0) continue; // a stray continuation byte is dropped
        codePoint = (codePoint << 6) | (b & 0x3f);
        if (--remaining !== 0) continue;
        cp = validCodePoint(codePoint, length);
        cpStart = sequenceStart;
      } else {
        // 0xF8..0xFF are never UTF-8.
        remaining = 0;
        if (b < 0xf8) {
          length = b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
          remaining = length - 1;
          codePoint = b & (0xff >> (length + 1));
          sequenceStart = i;
        }
        continue;
      }
      if (count > 0) {
        // What joins a cluster past MAX_CELL_CODE_POINTS is dropped.
        if (segmenter.extend(cp)) {
          if (count < MAX_CELL_CODE_POINTS) held[count++] = cp;
          continue;
        }
        // Two characters of their own in a row begin a run: left to `printText`, which
        // decodes and stores it in one pass.
        if (
          count === 1 &&
          clusterStart > start &&
          simpleWidth(cp) !== 0 &&
          simpleWidth(held[0] as number) !== 0
        ) {
          i = clusterStart;
          count = 0;
          break;
        }
        this.emitCluster(held, 0, count);
        if (resumed && cpStart >= start) {
          i = cpStart;
          count = 0;
          break;
        }
        // The same when the cluster that begins here is such a character and another follows
        // it: known from the next bytes, before the segmenter looks at either.
        if (
          cpStart > start &&
          simpleWidth(cp) !== 0 &&
          i + 1 < end &&
          simpleCodePointAt(bytes, i + 1, end) !== 0
        ) {
          i = cpStart;
          count = 0;
          break;
        }
      }
      segmenter.start(cp);
      held[0] = cp;
      count = 1;
      clusterStart = cpStart;
    }
    this.utf8Remaining = remaining;
    this.utf8CodePoint = codePoint;
    this.utf8Length = length;
    if (count > 0) {
      // A control ends the text: every C0 control writes a held cluster before it acts (DEL,
      // which does nothing, does not), so the last cluster is whole and need not be held. A
      // single character of its own can only be joined by zero-width marks, which attach to
      // its cell when they come.
      if (
        (i < end && (bytes[i] as number) < 0x20) ||
        (count === 1 && simpleWidth(held[0] as number) !== 0)
      )
        this.emitCluster(held, 0, count);
      else this.heldLength = count;
    }
    return i;
  }

  /** Writes code points [from, to) as one whole cluster. */
  private emitCluster(cps: Uint32Array, from: number, to: number): void {
    const first = cps[from] as number;
    if (to - from === 1 && !isEmojiPresentation(first)) {
      const width = codePointWidth(first);
      if (width !== 0) {
        this.handler.printCodePoint(first, width);
        return;
      }
    }
    if (to - from === 1 && isEmojiPresentation(first)) {
      // Gets its VS16 on the way (writeChar).
      this.handler.print(String.fromCodePoint(first));
    } else this.handler.printCluster(cps, from, to);
  }
}

/** A byte that ends text in ground: a C0 control or DEL. */
function isTextEnd(byte: number): boolean {
  return byte < 0x20 || byte === 0x7f;
}
