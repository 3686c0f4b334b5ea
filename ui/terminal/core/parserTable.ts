// The parser's state machine as a table, after the DEC-compatible parser described at
// vt100.net: for every (state, byte) an action and a next state. Rows below say which bytes
// do what in each state; `buildTable` expands them into a flat lookup.

export const enum State {
  Ground = 0,
  Escape = 1,
  EscapeIntermediate = 2,
  CsiEntry = 3,
  CsiParam = 4,
  CsiIntermediate = 5,
  OscString = 6,
  IgnoredString = 7,
  /** A malformed CSI: its bytes are consumed up to its final byte and it does nothing. */
  CsiIgnore = 8,
}

export const enum Action {
  None = 0,
  Print = 1,
  Execute = 2,
  EnterEscape = 3,
  Collect = 4,
  Param = 5,
  Separator = 6,
  EscDispatch = 7,
  CsiDispatch = 8,
  OscStart = 9,
  OscPut = 10,
  OscEnd = 11,
  OscEndEscape = 12,
  CloseParam = 13,
}

export const STATE_COUNT = 9;

type Bytes = number | readonly [number, number];

interface Row {
  states: readonly State[];
  bytes: readonly Bytes[];
  action: Action;
  /** Omitted: the state does not change. */
  next?: State;
}

const ALL_BYTES: Bytes = [0x00, 0xff];
const C0: Bytes = [0x00, 0x1f];
const ESC = 0x1b;
const BEL = 0x07;
const INTERMEDIATE: Bytes = [0x20, 0x2f];
const DIGIT: Bytes = [0x30, 0x39];
const SEPARATORS: readonly Bytes[] = [0x3a, 0x3b];
const PRIVATE_MARKER: Bytes = [0x3c, 0x3f];
const CSI_FINAL: Bytes = [0x40, 0x7e];
const ESC_FINAL: Bytes = [0x30, 0x7e];

const SEQUENCE_STATES = [
  State.Escape,
  State.EscapeIntermediate,
  State.CsiEntry,
  State.CsiParam,
  State.CsiIntermediate,
  State.CsiIgnore,
] as const;
const CSI_STATES = [State.CsiEntry, State.CsiParam, State.CsiIntermediate] as const;

// Later rows override earlier ones for the same (state, byte).
const ROWS: readonly Row[] = [
  // Ground: text and C1-free UTF-8 go to the text path; DEL has no effect (ECMA-48).
  { states: [State.Ground], bytes: [[0x20, 0xff]], action: Action.Print },
  { states: [State.Ground], bytes: [0x7f], action: Action.None },

  // Controls run inside ESC and CSI sequences, which then carry on; ESC restarts a sequence.
  { states: [State.Ground, ...SEQUENCE_STATES], bytes: [C0], action: Action.Execute },
  {
    states: [State.Ground, ...SEQUENCE_STATES],
    bytes: [ESC],
    action: Action.EnterEscape,
    next: State.Escape,
  },

  // After ESC.
  { states: [State.Escape], bytes: [[0x20, 0xff]], action: Action.None, next: State.Ground },
  {
    states: [State.Escape],
    bytes: [INTERMEDIATE],
    action: Action.Collect,
    next: State.EscapeIntermediate,
  },
  { states: [State.Escape], bytes: [ESC_FINAL], action: Action.EscDispatch, next: State.Ground },
  { states: [State.Escape], bytes: [0x5b], action: Action.None, next: State.CsiEntry },
  { states: [State.Escape], bytes: [0x5d], action: Action.OscStart, next: State.OscString },
  {
    states: [State.Escape],
    bytes: [0x50, 0x5e, 0x5f],
    action: Action.None,
    next: State.IgnoredString,
  },
  {
    states: [State.EscapeIntermediate],
    bytes: [[0x20, 0xff]],
    action: Action.None,
    next: State.Ground,
  },
  { states: [State.EscapeIntermediate], bytes: [INTERMEDIATE], action: Action.Collect },
  {
    states: [State.EscapeIntermediate],
    bytes: [ESC_FINAL],
    action: Action.EscDispatch,
    next: State.Ground,
  },

  // CSI: anything unexpected makes the rest of the sequence void, up to its final byte.
  { states: CSI_STATES, bytes: [[0x20, 0xff]], action: Action.None, next: State.CsiIgnore },
  { states: CSI_STATES, bytes: [0x7f], action: Action.None },
  { states: CSI_STATES, bytes: [CSI_FINAL], action: Action.CsiDispatch, next: State.Ground },
  {
    states: [State.CsiEntry, State.CsiParam],
    bytes: [DIGIT],
    action: Action.Param,
    next: State.CsiParam,
  },
  {
    states: [State.CsiEntry, State.CsiParam],
    bytes: SEPARATORS,
    action: Action.Separator,
    next: State.CsiParam,
  },
  {
    states: [State.CsiEntry],
    bytes: [PRIVATE_MARKER],
    action: Action.Collect,
    next: State.CsiParam,
  },
  {
    states: [State.CsiEntry, State.CsiIntermediate],
    bytes: [INTERMEDIATE],
    action: Action.Collect,
    next: State.CsiIntermediate,
  },
  {
    states: [State.CsiParam],
    bytes: [INTERMEDIATE],
    action: Action.CloseParam,
    next: State.CsiIntermediate,
  },
  { states: [State.CsiIgnore], bytes: [[0x20, 0xff]], action: Action.None },
  { states: [State.CsiIgnore], bytes: [CSI_FINAL], action: Action.None, next: State.Ground },

  // OSC: everything is payload (controls too) until BEL or ESC.
  { states: [State.OscString], bytes: [ALL_BYTES], action: Action.OscPut },
  { states: [State.OscString], bytes: [BEL], action: Action.OscEnd, next: State.Ground },
  { states: [State.OscString], bytes: [ESC], action: Action.OscEndEscape, next: State.Escape },

  // DCS, PM and APC bodies are dropped, controls included.
  { states: [State.IgnoredString], bytes: [ALL_BYTES], action: Action.None },
  { states: [State.IgnoredString], bytes: [BEL], action: Action.None, next: State.Ground },
  { states: [State.IgnoredString], bytes: [ESC], action: Action.EnterEscape, next: State.Escape },
];

/** TABLE[state * 256 + byte] = action << 4 | next state. */
export const TABLE: Uint8Array = buildTable(ROWS);

function buildTable(rows: readonly Row[]): Uint8Array {
  const table = new Uint8Array(STATE_COUNT * 256);
  for (let state = 0; state < STATE_COUNT; state++) {
    for (let byte = 0; byte < 256; byte++) table[state * 256 + byte] = (Action.None << 4) | state;
  }
  for (const row of rows) {
    for (const state of row.states) {
      for (const bytes of row.bytes) {
        const [low, high] = typeof bytes === 'number' ? [bytes, bytes] : bytes;
        for (let byte = low; byte <= high; byte++)
          table[state * 256 + byte] = (row.action << 4) | (row.next ?? state);
      }
    }
  }
  return table;
}
