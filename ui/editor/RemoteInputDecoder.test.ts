import { describe, expect, it } from 'vitest';
import { RemoteInputDecoder, type RemoteInputEvent } from './RemoteInputDecoder';

const bytes = (text: string) => new TextEncoder().encode(text);
const ESC = '\x1b';

describe('RemoteInputDecoder', () => {
  it.each<[string, string, RemoteInputEvent[]]>([
    ['a typed letter', 'a', [{ key: 'a', text: true }]],
    [
      'a multi-byte character',
      'é中😀',
      [
        { key: 'é', text: true },
        { key: '中', text: true },
        { key: '😀', text: true },
      ],
    ],
    ['CR and LF are Enter', '\r\n', [{ key: 'Enter' }, { key: 'Enter' }]],
    ['tab, DEL and BS', '\t\x7f\b', [{ key: 'Tab' }, { key: 'Backspace' }, { key: 'Backspace' }]],
    ['byte 19 is Ctrl+S', '\x13', [{ key: 's', ctrl: true }]],
    ['byte 26 is Ctrl+Z', '\x1a', [{ key: 'z', ctrl: true }]],
    ['ESC [ A is ArrowUp', `${ESC}[A`, [{ key: 'ArrowUp' }]],
    ['ESC O H is Home', `${ESC}OH`, [{ key: 'Home' }]],
    ['ESC O with another letter is that letter', `${ESC}Oq`, [{ key: 'q', text: true }]],
    ['ESC [ 1 ; 5 C is Ctrl+ArrowRight', `${ESC}[1;5C`, [{ key: 'ArrowRight', ctrl: true }]],
    ['ESC [ 1 ; 2 D is Shift+ArrowLeft', `${ESC}[1;2D`, [{ key: 'ArrowLeft', shift: true }]],
    ['ESC [ 3 ~ is Delete', `${ESC}[3~`, [{ key: 'Delete' }]],
    ['ESC [ 6 ; 3 ~ is Alt+PageDown', `${ESC}[6;3~`, [{ key: 'PageDown', alt: true }]],
    ['an unknown tilde number gives nothing', `${ESC}[9~x`, [{ key: 'x', text: true }]],
    ['an unknown final byte gives nothing', `${ESC}[5Zx`, [{ key: 'x', text: true }]],
    ['ESC and a letter is Alt with it', `${ESC}b`, [{ key: 'b', alt: true, text: true }]],
    [
      'an SGR press',
      `${ESC}[<0;5;3M`,
      [
        {
          mouse: {
            action: 'down',
            button: 0,
            row: 2,
            col: 4,
            shift: false,
            alt: false,
            ctrl: false,
          },
        },
      ],
    ],
    [
      'an SGR release with Ctrl',
      `${ESC}[<16;1;1m`,
      [
        {
          mouse: { action: 'up', button: 0, row: 0, col: 0, shift: false, alt: false, ctrl: true },
        },
      ],
    ],
    [
      'a drag with Shift',
      `${ESC}[<36;2;0M`,
      [
        {
          mouse: {
            action: 'move',
            button: 0,
            row: 0,
            col: 1,
            shift: true,
            alt: false,
            ctrl: false,
          },
        },
      ],
    ],
    [
      'a wheel down',
      `${ESC}[<65;5;3M`,
      [
        {
          mouse: {
            action: 'wheel',
            button: 0,
            wheelDown: true,
            row: 2,
            col: 4,
            shift: false,
            alt: false,
            ctrl: false,
          },
        },
      ],
    ],
    ['an SGR report without a number gives nothing', `${ESC}[<;1;1M`, []],
  ])('%s', (_name, input, expected) => {
    expect(new RemoteInputDecoder().decode(bytes(input))).toEqual(expected);
  });

  it('completes a sequence split across messages', () => {
    const decoder = new RemoteInputDecoder();
    expect(decoder.decode(bytes(`x${ESC}[`))).toEqual([{ key: 'x', text: true }]);
    expect(decoder.decode(bytes('A'))).toEqual([{ key: 'ArrowUp' }]);
    expect(decoder.decode(bytes(ESC))).toEqual([]);
    expect(decoder.decode(bytes('[<0;2;2'))).toEqual([]);
    expect(decoder.decode(bytes('M'))).toHaveLength(1);
  });

  it('completes a character split across messages', () => {
    const decoder = new RemoteInputDecoder();
    const euro = bytes('€');
    expect(decoder.decode(euro.subarray(0, 1))).toEqual([]);
    expect(decoder.decode(euro.subarray(1))).toEqual([{ key: '€', text: true }]);
  });

  it('reset forgets an incomplete sequence', () => {
    const decoder = new RemoteInputDecoder();
    decoder.decode(bytes(`${ESC}[`));
    decoder.reset();
    expect(decoder.decode(bytes('A'))).toEqual([{ key: 'A', text: true }]);
  });
});
