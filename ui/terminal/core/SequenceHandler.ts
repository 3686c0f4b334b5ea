// What the parser emits. The parser gives the calls no meaning; ScreenDispatch maps them to
// screen operations, and tests record them.

/** Parameters are capped so that an endless parameter list cannot grow memory. */
export const MAX_CSI_PARAMS = 32;
/** A parameter's value saturates here; every count the screen uses is bounded far below. */
export const MAX_PARAM_VALUE = 65535;

/** Parameters of the CSI being dispatched. One instance is reused: read it, never keep it. */
export class CsiParams {
  readonly values = new Int32Array(MAX_CSI_PARAMS);
  /** 1 where the parameter was introduced by a colon (a sub-parameter of the one before). */
  readonly subparams = new Uint8Array(MAX_CSI_PARAMS);
  count = 0;
  /** Private marker byte ('<', '=', '>', '?'), 0 when none. */
  marker = 0;
  /** Intermediate bytes (0x20-0x2F) as text. */
  intermediates = '';

  /** Parameter i, or `fallback` when absent. */
  get(i: number, fallback = 0): number {
    return i < this.count ? (this.values[i] as number) : fallback;
  }

  /** Parameter i with 0 or absent read as 1 (repeat counts, positions). */
  count1(i: number): number {
    return this.get(i) || 1;
  }

  isSubparam(i: number): boolean {
    return i < this.count && this.subparams[i] === 1;
  }

  /** The parameters as a list, sub-parameters marked with a leading ':' in text form. */
  toList(): (number | string)[] {
    const out: (number | string)[] = [];
    for (let i = 0; i < this.count; i++)
      out.push(this.isSubparam(i) ? `:${this.values[i]}` : (this.values[i] as number));
    return out;
  }
}

export interface SequenceHandler {
  /**
   * Prints the printable ASCII bytes (0x20..0x7E) from `start`, one cell each, up to the
   * first other byte or `end`; returns where it stopped. May go on past a CR or an LF,
   * carrying it out as `execute` would, and past a whole SGR whose parameters are digits and
   * semicolons only, applying it as `csiDispatch` would, and over the text after either as
   * `printText` does.
   */
  printAscii(bytes: Uint8Array, start: number, end: number): number;
  /**
   * Prints printable ASCII and the UTF-8 sequences of code points that each form a cluster of
   * their own (`simpleCodePointAt` in utf8.ts) from `start`, one character each, and the
   * clusters between them (marks joining the cell before them, other letters, emoji) that a
   * following character or control ends within the batch, up to the first other byte or
   * `end`; returns where it stopped. May stop earlier: the parser then
   * decodes the rest itself. May go on past SGR sequences as `printAscii` does.
   */
  printText(bytes: Uint8Array, start: number, end: number): number;
  /** One code point that is a whole cluster of known width (not an emoji, not zero-width). */
  printCodePoint(cp: number, width: 1 | 2): void;
  /** One grapheme cluster. */
  print(cluster: string): void;
  /** One grapheme cluster of several code points, [start, end) of `cps`. */
  printCluster(cps: Uint32Array, start: number, end: number): void;
  /** A C0 control other than ESC. */
  execute(code: number): void;
  escDispatch(intermediates: string, final: number): void;
  csiDispatch(params: CsiParams, final: number): void;
  oscDispatch(payload: string): void;
}
