import { describe, expect, it } from 'vitest';
import { KeyEncoder, type KeyEventLike, type KeyModes } from './KeyEncoder';

const plain: KeyModes = { applicationCursorKeys: false, bracketedPaste: false, modifyOtherKeys: 0 };
const appCursor: KeyModes = { ...plain, applicationCursorKeys: true };

type Mods = 'c' | 'a' | 's' | 'm';
function key(name: string, mods = ''): KeyEventLike {
  const has = (m: Mods) => mods.includes(m);
  return { key: name, ctrlKey: has('c'), altKey: has('a'), shiftKey: has('s'), metaKey: has('m') };
}

const text = (bytes: Uint8Array | null) => (bytes === null ? null : String.fromCharCode(...bytes));

describe('KeyEncoder.encode', () => {
  it.each<[string, string, string, KeyModes, string | null]>([
    // Ctrl combinations
    ['Ctrl+C', 'c', 'c', plain, '\x03'],
    ['Ctrl+Shift+C', 'C', 'cs', plain, '\x03'],
    ['Ctrl+Space', ' ', 'c', plain, '\x00'],
    ['Ctrl+[', '[', 'c', plain, '\x1b'],
    ['Ctrl+\\', '\\', 'c', plain, '\x1c'],
    ['Ctrl+]', ']', 'c', plain, '\x1d'],
    ['Ctrl+6', '6', 'c', plain, '\x1e'],
    ['Ctrl+-', '-', 'c', plain, '\x1f'],
    ['Ctrl+?', '?', 'c', plain, '\x7f'],
    ['Ctrl+2', '2', 'c', plain, '\x00'],
    // Command belongs to the application
    ['Command+c', 'c', 'm', plain, null],
    ['Command+ArrowUp', 'ArrowUp', 'm', plain, null],
    // Named keys
    ['Enter', 'Enter', '', plain, '\r'],
    ['Ctrl+Enter', 'Enter', 'c', plain, '\r'],
    ['Alt+Enter', 'Enter', 'a', plain, '\x1b\r'],
    ['Backspace', 'Backspace', '', plain, '\x7f'],
    ['Alt+Backspace', 'Backspace', 'a', plain, '\x1b\x7f'],
    ['Tab', 'Tab', '', plain, '\t'],
    ['Shift+Tab', 'Tab', 's', plain, '\x1b[Z'],
    ['Ctrl+Tab', 'Tab', 'c', plain, null],
    ['Escape', 'Escape', 'cs', plain, '\x1b'],
    ['ArrowUp', 'ArrowUp', '', plain, '\x1b[A'],
    ['ArrowUp in application mode', 'ArrowUp', '', appCursor, '\x1bOA'],
    ['Shift+ArrowUp in application mode', 'ArrowUp', 's', appCursor, '\x1b[1;2A'],
    ['Ctrl+Alt+ArrowLeft', 'ArrowLeft', 'ca', plain, '\x1b[1;7D'],
    ['Ctrl+ArrowRight', 'ArrowRight', 'c', plain, '\x1b[1;5C'],
    ['ArrowDown', 'ArrowDown', '', plain, '\x1b[B'],
    ['Home', 'Home', '', plain, '\x1b[H'],
    ['End in application mode', 'End', '', appCursor, '\x1bOF'],
    ['Shift+End', 'End', 's', plain, '\x1b[1;2F'],
    ['PageUp', 'PageUp', '', plain, '\x1b[5~'],
    ['Ctrl+PageDown', 'PageDown', 'c', plain, '\x1b[6;5~'],
    ['Insert', 'Insert', '', plain, '\x1b[2~'],
    ['Delete', 'Delete', '', plain, '\x1b[3~'],
    ['F1', 'F1', '', plain, '\x1bOP'],
    ['Shift+F4', 'F4', 's', plain, '\x1b[1;2S'],
    ['F5', 'F5', '', plain, '\x1b[15~'],
    ['Shift+F5', 'F5', 's', plain, '\x1b[15;2~'],
    ['F12', 'F12', '', plain, '\x1b[24~'],
    ['F13', 'F13', '', plain, '\x1b[25~'],
    ['F20', 'F20', '', plain, '\x1b[34~'],
    // Characters
    ['a', 'a', '', plain, 'a'],
    ['Shift+A', 'A', 's', plain, 'A'],
    ['Alt+b', 'b', 'a', plain, '\x1bb'],
    ['Ctrl+Alt+x', 'x', 'ca', plain, '\x1bx'],
    ['Ctrl+1 (not a control character)', '1', 'c', plain, null],
    ['a function key name unknown here', 'F21', '', plain, null],
    ['Shift alone', 'Shift', 's', plain, null],
  ])('%s', (_name, name, mods, modes, expected) => {
    expect(text(KeyEncoder.encode(key(name, mods), modes))).toBe(expected);
  });

  it('sends characters as UTF-8', () => {
    expect([...(KeyEncoder.encode(key('é'), plain) ?? [])]).toEqual([0xc3, 0xa9]);
    expect([...(KeyEncoder.encode(key('😀', 'a'), plain) ?? [])]).toEqual([
      0x1b, 0xf0, 0x9f, 0x98, 0x80,
    ]);
  });
});

describe('Shift+Enter', () => {
  it.each<[string, KeyModes, string]>([
    ['plain', plain, '\n'],
    ['bracketed paste on', { ...plain, bracketedPaste: true }, '\x1b[200~\r\x1b[201~'],
    ['modifyOtherKeys on', { ...plain, bracketedPaste: true, modifyOtherKeys: 1 }, '\x1b[27;2;13~'],
  ])('%s', (_name, modes, expected) => {
    expect(text(KeyEncoder.encode(key('Enter', 's'), modes))).toBe(expected);
    expect(text(KeyEncoder.encodeShiftEnter(modes))).toBe(expected);
  });
});

describe('KeyEncoder.encodePaste', () => {
  it('turns line breaks into CR and brackets the text when asked', () => {
    expect(text(KeyEncoder.encodePaste('one\r\ntwo\nthree', false))).toBe('one\rtwo\rthree');
    expect(text(KeyEncoder.encodePaste('one\r\ntwo', true))).toBe('\x1b[200~one\rtwo\x1b[201~');
  });

  it('removes every end marker, also one that a removal puts together', () => {
    const nested = 'a\x1b[20\x1b[201~1~b\x1b[201~c';
    expect(text(KeyEncoder.encodePaste(nested, true))).toBe('\x1b[200~abc\x1b[201~');
  });

  it('keeps bracketing for text with emoji, encoded as UTF-8', () => {
    const bytes = KeyEncoder.encodePaste('hi 👍', true);
    expect([...bytes.slice(-10)]).toEqual([
      0xf0, 0x9f, 0x91, 0x8d, 0x1b, 0x5b, 0x32, 0x30, 0x31, 0x7e,
    ]);
    expect(text(bytes.slice(0, 6))).toBe('\x1b[200~');
  });
});
