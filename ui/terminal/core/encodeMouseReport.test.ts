import { describe, expect, it } from 'vitest';
import {
  encodeMouseEvent,
  encodeMouseReport,
  type MouseAction,
  type MouseModes,
} from './encodeMouseReport';

const text = (bytes: Uint8Array | null) => (bytes === null ? null : String.fromCharCode(...bytes));
const legacy = (mode: MouseModes['mouseMode']): MouseModes => ({
  mouseMode: mode,
  mouseSgr: false,
});
const sgr = (mode: MouseModes['mouseMode']): MouseModes => ({ mouseMode: mode, mouseSgr: true });

describe('encodeMouseReport', () => {
  it.each<
    [
      string,
      { button: number; col: number; row: number; release: boolean },
      MouseModes,
      string | null,
    ]
  >([
    ['reporting off', { button: 0, col: 0, row: 0, release: false }, legacy(0), null],
    [
      'legacy press',
      { button: 0, col: 0, row: 0, release: false },
      legacy(1000),
      '\x1b[M\x20\x21\x21',
    ],
    ['legacy release in 1000', { button: 0, col: 0, row: 0, release: true }, legacy(1000), null],
    [
      'legacy release in 1002',
      { button: 2, col: 4, row: 1, release: true },
      legacy(1002),
      '\x1b[M\x23\x25\x22',
    ],
    [
      'legacy column capped at 255',
      { button: 0, col: 300, row: 0, release: false },
      legacy(1000),
      '\x1b[M\x20\xff\x21',
    ],
    [
      'negative positions count as 0',
      { button: 0, col: -3, row: -1, release: false },
      legacy(1000),
      '\x1b[M\x20\x21\x21',
    ],
    ['SGR press', { button: 0, col: 0, row: 0, release: false }, sgr(1000), '\x1b[<0;1;1M'],
    [
      'SGR release keeps the button',
      { button: 2, col: 0, row: 0, release: true },
      sgr(1000),
      '\x1b[<2;1;1m',
    ],
    [
      'SGR wheel with Ctrl',
      { button: 64 + 16, col: 9, row: 4, release: false },
      sgr(1003),
      '\x1b[<80;10;5M',
    ],
  ])('%s', (_name, report, modes, expected) => {
    expect(text(encodeMouseReport(report, modes))).toBe(expected);
  });
});

describe('encodeMouseEvent', () => {
  const action = (over: Partial<MouseAction>): MouseAction => ({
    action: 'down',
    button: 0,
    buttons: 0,
    wheelDown: false,
    modifiers: { shift: false, alt: false, ctrl: false },
    row: 0,
    col: 0,
    ...over,
  });

  it.each<[string, Partial<MouseAction>, MouseModes, string | null]>([
    ['reporting off', {}, legacy(0), null],
    ['left press', {}, legacy(1000), '\x1b[M\x20\x21\x21'],
    ['middle press', { button: 1 }, sgr(1000), '\x1b[<1;1;1M'],
    [
      'right press with Shift and Alt',
      { button: 2, modifiers: { shift: true, alt: true, ctrl: false } },
      sgr(1000),
      '\x1b[<14;1;1M',
    ],
    ['release in 1000 without SGR', { action: 'up' }, legacy(1000), null],
    ['release in 1000 with SGR', { action: 'up', row: 2, col: 3 }, sgr(1000), '\x1b[<0;4;3m'],
    ['release in 1002 without SGR', { action: 'up' }, legacy(1002), '\x1b[M\x23\x21\x21'],
    ['wheel up', { action: 'wheel' }, sgr(1000), '\x1b[<64;1;1M'],
    ['wheel down', { action: 'wheel', wheelDown: true }, legacy(1000), '\x1b[M\x61\x21\x21'],
    ['motion in 1000', { action: 'move', buttons: 1 }, sgr(1000), null],
    ['motion without buttons in 1002', { action: 'move' }, sgr(1002), null],
    ['motion with a button in 1002', { action: 'move', buttons: 1 }, sgr(1002), '\x1b[<32;1;1M'],
    ['motion without buttons in 1003', { action: 'move', col: 5 }, sgr(1003), '\x1b[<32;6;1M'],
    ['legacy row capped at 255', { row: 400 }, legacy(1000), '\x1b[M\x20\x21\xff'],
  ])('%s', (_name, over, modes, expected) => {
    expect(text(encodeMouseEvent(action(over), modes))).toBe(expected);
  });
});
