import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { testTerminal, type TestTerminal } from '../core/testTerminal';
import { HELP_HOVER_DELAY_MS, HelpHover, helpCardPosition, type HelpRequest } from './helpHover';

const osc = (body: string) => `\x1b]${body}\x07`;

/** A shell at its prompt with `typed` on the line, as the shell echoes it. */
function atPrompt(typed: string): TestTerminal {
  return testTerminal(5, 60).write(`${osc('133;A')}~/w $ ${osc('133;B')}${typed}`);
}

describe('HelpHover', () => {
  let opened: HelpRequest[];
  let hover: HelpHover;
  beforeEach(() => {
    vi.useFakeTimers();
    opened = [];
    hover = new HelpHover((request) => opened.push(request));
  });
  afterEach(() => vi.useRealTimers());

  const move = (t: TestTerminal, col: number, more: Record<string, unknown> = {}) =>
    hover.move(t.screen, {
      cell: { row: t.screen.cursor.row, col },
      x: 100 + col,
      y: 200,
      typedLine: 'git commit -m "fix"',
      enabled: true,
      cardOpen: false,
      ...more,
    });

  // "~/w $ " is 6 columns: the typed text starts at column 6.
  test.each([
    ['the command word', 6, { command: 'git', x: 106, y: 200 }],
    ['the end of the command word', 8, { command: 'git', x: 108, y: 200 }],
    ['a flag', 17, { command: 'git', flag: '-m', x: 117, y: 200 }],
    ['an argument', 11, null],
    ['the quoted message', 20, null],
    ['the prompt', 2, null],
  ])('resting on %s', (_name, col, expected) => {
    const t = atPrompt('git commit -m "fix"');
    move(t, col);
    vi.advanceTimersByTime(HELP_HOVER_DELAY_MS - 1);
    expect(opened).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(opened).toEqual(expected === null ? [] : [expected]);
  });

  test('every move starts the wait again; only the last rest opens', () => {
    const t = atPrompt('git commit -m "fix"');
    move(t, 6);
    vi.advanceTimersByTime(1000);
    move(t, 17);
    vi.advanceTimersByTime(1000);
    expect(opened).toEqual([]);
    vi.advanceTimersByTime(500);
    expect(opened.map((r) => r.flag)).toEqual(['-m']);
  });

  test('moving off the words cancels a pending card', () => {
    const t = atPrompt('git commit -m "fix"');
    move(t, 6);
    vi.advanceTimersByTime(1000);
    move(t, 11);
    vi.advanceTimersByTime(5000);
    expect(opened).toEqual([]);
  });

  test.each([
    ['help is off', { enabled: false }],
    ['a card is open', { cardOpen: true }],
    ['nothing was typed', { typedLine: '   ' }],
    ['the pointer is off the grid', { cell: null }],
  ])('nothing when %s', (_name, more) => {
    move(atPrompt('git commit -m "fix"'), 6, more);
    vi.advanceTimersByTime(HELP_HOVER_DELAY_MS * 2);
    expect(opened).toEqual([]);
  });

  test('nothing on another row, while a command runs, or on the alternate screen', () => {
    const t = atPrompt('git commit -m "fix"');
    hover.move(t.screen, {
      cell: { row: t.screen.cursor.row + 1, col: 6 },
      x: 0,
      y: 0,
      typedLine: 'git commit -m "fix"',
      enabled: true,
      cardOpen: false,
    });
    const running = atPrompt('git commit -m "fix"').write(`\r\n${osc('133;C')}`);
    move(running, 6);
    const full = atPrompt('git commit -m "fix"').write('\x1b[?1049h');
    move(full, 6);
    vi.advanceTimersByTime(HELP_HOVER_DELAY_MS * 2);
    expect(opened).toEqual([]);
  });

  test('a path to a program opens the program name', () => {
    const t = atPrompt('/usr/bin/ls -la');
    move(t, 8, { typedLine: '/usr/bin/ls -la' });
    vi.advanceTimersByTime(HELP_HOVER_DELAY_MS);
    expect(opened.map((r) => r.command)).toEqual(['ls']);
  });

  test('cancel stops a pending card', () => {
    move(atPrompt('git commit -m "fix"'), 6);
    hover.cancel();
    vi.advanceTimersByTime(HELP_HOVER_DELAY_MS * 2);
    expect(opened).toEqual([]);
  });
});

describe('helpCardPosition', () => {
  test.each([
    [{ x: 100, y: 600 }, 1200, { left: 100, top: 180 }],
    [{ x: 1000, y: 100 }, 1200, { left: 760, top: 0 }],
  ])('%j in a window %i wide', (request, width, expected) => {
    expect(helpCardPosition(request, width)).toEqual(expected);
  });
});
