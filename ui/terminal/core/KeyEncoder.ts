// Key presses and pastes as the bytes a terminal program expects on its input, after
// the PC-style function keys of xterm's control sequences (CSI 1 ; m A, SS3 P, CSI n ~)
// and bracketed paste.

import { encodeUtf8 } from './utf8';

/** A key event as the web platform delivers it. */
export interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** The screen modes keys depend on. */
export interface KeyModes {
  applicationCursorKeys: boolean;
  bracketedPaste: boolean;
  modifyOtherKeys: number;
}

const ESC = '\x1b';
const CSI = '\x1b[';
const SS3 = '\x1bO';
const PASTE_START = '\x1b[200~';
const PASTE_END = '\x1b[201~';

/** Ctrl with a key other than a letter or space: the control character it names. */
const CTRL_SYMBOLS: ReadonlyMap<string, number> = new Map([
  ['@', 0x00],
  ['`', 0x00],
  ['2', 0x00],
  ['[', 0x1b],
  ['\\', 0x1c],
  [']', 0x1d],
  ['^', 0x1e],
  ['6', 0x1e],
  ['_', 0x1f],
  ['-', 0x1f],
  ['?', 0x7f],
]);

type NamedKey = (m: number, modes: KeyModes, event: KeyEventLike) => string | null;

/** Cursor keys: modified CSI 1 ; m X, else SS3 X in application cursor mode, else CSI X. */
function cursorKey(final: string): NamedKey {
  return (m, modes) =>
    m > 1 ? `${CSI}1;${m}${final}` : modes.applicationCursorKeys ? SS3 + final : CSI + final;
}

/** Editing and function keys of the CSI n ~ form. */
function tildeKey(n: number): NamedKey {
  return (m) => (m > 1 ? `${CSI}${n};${m}~` : `${CSI}${n}~`);
}

function ss3Key(final: string): NamedKey {
  return (m) => (m > 1 ? `${CSI}1;${m}${final}` : SS3 + final);
}

const NAMED_KEYS: ReadonlyMap<string, NamedKey> = new Map<string, NamedKey>([
  [
    'Enter',
    (_m, modes, e) => {
      if (e.shiftKey && !e.ctrlKey && !e.altKey) return shiftEnter(modes);
      return e.altKey ? ESC + '\r' : '\r';
    },
  ],
  ['Backspace', (_m, _modes, e) => (e.altKey ? ESC + '\x7f' : '\x7f')],
  ['Tab', (_m, _modes, e) => (e.ctrlKey && !e.altKey ? null : e.shiftKey ? CSI + 'Z' : '\t')],
  ['Escape', () => ESC],
  ['ArrowUp', cursorKey('A')],
  ['ArrowDown', cursorKey('B')],
  ['ArrowRight', cursorKey('C')],
  ['ArrowLeft', cursorKey('D')],
  ['Home', cursorKey('H')],
  ['End', cursorKey('F')],
  ['PageUp', tildeKey(5)],
  ['PageDown', tildeKey(6)],
  ['Insert', tildeKey(2)],
  ['Delete', tildeKey(3)],
  ['F1', ss3Key('P')],
  ['F2', ss3Key('Q')],
  ['F3', ss3Key('R')],
  ['F4', ss3Key('S')],
  ...([15, 17, 18, 19, 20, 21, 23, 24] as const).map((n, i): [string, NamedKey] => [
    `F${i + 5}`,
    tildeKey(n),
  ]),
  ...([25, 26, 28, 29, 31, 32, 33, 34] as const).map((n, i): [string, NamedKey] => [
    `F${i + 13}`,
    tildeKey(n),
  ]),
]);

function shiftEnter(modes: KeyModes): string {
  if (modes.modifyOtherKeys > 0) return `${CSI}27;2;13~`;
  // Line editors with bracketed paste insert a pasted newline instead of running the line.
  if (modes.bracketedPaste) return `${PASTE_START}\r${PASTE_END}`;
  return '\n';
}

function isSingleCharacter(key: string): boolean {
  const cp = key.codePointAt(0);
  return cp !== undefined && key.length === (cp > 0xffff ? 2 : 1);
}

function ctrlByte(lowered: string): number | null {
  if (lowered === ' ' || lowered === 'space' || lowered === 'spacebar') return 0x00;
  if (lowered.length === 1 && lowered >= 'a' && lowered <= 'z') return lowered.charCodeAt(0) - 0x60;
  return CTRL_SYMBOLS.get(lowered) ?? null;
}

export class KeyEncoder {
  /** Bytes for a key press, or null when the key is not for the terminal. */
  static encode(event: KeyEventLike, modes: KeyModes): Uint8Array | null {
    if (event.ctrlKey && !event.altKey && !event.metaKey) {
      const byte = ctrlByte(event.key.toLowerCase());
      if (byte !== null) return Uint8Array.of(byte);
    }
    if (event.metaKey) return null;
    const m = 1 + (event.shiftKey ? 1 : 0) + (event.altKey ? 2 : 0) + (event.ctrlKey ? 4 : 0);
    const named = NAMED_KEYS.get(event.key);
    if (named) {
      const text = named(m, modes, event);
      return text === null ? null : encodeUtf8(text);
    }
    if (!isSingleCharacter(event.key)) return null;
    if (event.altKey) return encodeUtf8(ESC + event.key);
    if (!event.ctrlKey) return encodeUtf8(event.key);
    return null;
  }

  /**
   * Pasted text: line breaks become CR; with bracketed paste the text goes between the start
   * and end markers, and every end marker inside it is removed (again and again, since a
   * removal can join the pieces of another) so the text cannot end the paste early.
   */
  static encodePaste(text: string, bracketed: boolean): Uint8Array {
    let body = text.replace(/\r\n/g, '\n').replace(/\n/g, '\r');
    if (!bracketed) return encodeUtf8(body);
    while (body.includes(PASTE_END)) body = body.split(PASTE_END).join('');
    return encodeUtf8(PASTE_START + body + PASTE_END);
  }

  static encodeShiftEnter(modes: KeyModes): Uint8Array {
    return encodeUtf8(shiftEnter(modes));
  }
}
