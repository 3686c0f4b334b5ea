import { describe, expect, it } from 'vitest';
import { testTerminal } from '../core/testTerminal';
import {
  handlePaneKey,
  type PaneKeyEvent,
  type PaneKeyTarget,
  type SubmittedLine,
} from './paneKeys';
import { backspaceDeleteCount, detectAgentCommand, lastGrapheme } from './typedLine';

const PROMPT = '\x1b]133;A\x07$ \x1b]133;B\x07';
const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}'; // five code points, one wide cluster

interface Modifiers {
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  meta?: boolean;
}

function key(name: string, m: Modifiers = {}): PaneKeyEvent {
  return {
    key: name,
    ctrlKey: m.ctrl ?? false,
    shiftKey: m.shift ?? false,
    altKey: m.alt ?? false,
    metaKey: m.meta ?? false,
  };
}

/** A pane over a real screen that records what the handler does. */
function pane(screenText = PROMPT, agentTakesOver = false) {
  const terminal = testTerminal(5, 40).write(screenText);
  terminal.parser.flushPendingPrintable(); // as the output client does once output pauses
  const log: string[] = [];
  const writes: string[] = [];
  const submitted: SubmittedLine[] = [];
  const target: PaneKeyTarget = {
    screen: terminal.screen,
    typedLine: '',
    restartBlink: () => log.push('blink'),
    scrollHistory: (rows) => log.push(`scroll ${rows}`),
    refresh: () => log.push('refresh'),
    copy: (text) => log.push(`copy ${text}`),
    paste: () => log.push('paste'),
    interruptOutputBacklog: () => log.push('interrupt'),
    writeToPty: (bytes) => writes.push(String.fromCharCode(...bytes)),
    closeHelpCard: () => log.push('close help'),
    onCycleTab: (delta) => log.push(`cycle ${delta}`),
    onCommandSubmitted: (line) => submitted.push(line),
    onAgentCommandDetected: (command) => {
      log.push(`agent ${command.runtimeId} ${command.binary}`);
      return agentTakesOver;
    },
  };
  /** Types each key as the hidden input would get it; the screen echoes printable keys. */
  const type = (...events: PaneKeyEvent[]) =>
    events.map((event) => {
      const consumed = handlePaneKey(event, target);
      if (consumed && event.key.length <= 2 && !event.ctrlKey) terminal.write(event.key);
      return consumed;
    });
  return { terminal, target, log, writes, submitted, type };
}

const chars = (text: string) => Array.from(text, (ch) => key(ch));

describe('keys', () => {
  it.each([
    // [name, event, consumed, bytes written, pane actions besides the blink]
    ['a letter', key('a'), true, ['a'], []],
    ['Enter', key('Enter'), true, ['\r'], []],
    [
      'Ctrl+C goes to the shell and drops queued output',
      key('c', { ctrl: true }),
      true,
      ['\x03'],
      ['interrupt'],
    ],
    [
      'Ctrl+Shift+C without a selection copies nothing and sends nothing',
      key('C', { ctrl: true, shift: true }),
      true,
      [],
      [],
    ],
    ['Ctrl+Shift+V pastes', key('V', { ctrl: true, shift: true }), true, [], ['paste']],
    [
      'Ctrl+Shift+T is left to the application',
      key('T', { ctrl: true, shift: true }),
      false,
      [],
      [],
    ],
    ['a key with Super is left to the application', key('c', { meta: true }), false, [], []],
    ['Ctrl+Tab cycles forward', key('Tab', { ctrl: true }), true, [], ['cycle 1']],
    ['Ctrl+Shift+Tab cycles back', key('Tab', { ctrl: true, shift: true }), true, [], ['cycle -1']],
    ['Shift+PageUp scrolls history', key('PageUp', { shift: true }), true, [], ['scroll 10']],
    [
      'Shift+PageDown scrolls back down',
      key('PageDown', { shift: true }),
      true,
      [],
      ['scroll -10'],
    ],
    ['a bare modifier does nothing', key('Shift', { shift: true }), false, [], []],
    ['an arrow key', key('ArrowUp'), true, ['\x1b[A'], []],
    ['Ctrl+@ still reaches the shell', key('@', { ctrl: true, shift: true }), true, ['\x00'], []],
    ['an unknown key goes on to the application', key('AudioVolumeUp'), false, [], []],
    ['a composition key is not taken', { ...key('a'), isComposing: true }, false, [], null],
  ])('%s', (_name, event, consumed, bytes, actions) => {
    const p = pane();
    expect(handlePaneKey(event as PaneKeyEvent, p.target)).toBe(consumed);
    expect(p.writes).toEqual(bytes);
    if (actions === null) expect(p.log).toEqual([]);
    else expect(p.log).toEqual(['blink', ...(actions as string[])]);
  });

  it('copies the selection with Ctrl+Shift+C and keeps it', () => {
    const p = pane('hello world');
    p.terminal.screen.selection = { startRow: 0, startCol: 0, endRow: 0, endCol: 4 };
    expect(handlePaneKey(key('C', { ctrl: true, shift: true }), p.target)).toBe(true);
    expect(p.log).toEqual(['blink', 'copy hello']);
    expect(p.writes).toEqual([]);
    expect(p.terminal.screen.selection).not.toBeNull();
  });

  it('jumps back to the live screen and drops the selection before sending a key', () => {
    const p = pane('x\r\n'.repeat(20));
    const screen = p.terminal.screen;
    screen.scrollViewport(5);
    screen.selection = { startRow: 0, startCol: 0, endRow: 0, endCol: 0 };
    handlePaneKey(key('a'), p.target);
    expect([screen.viewportOffset, screen.selection]).toEqual([0, null]);
    expect(p.log).toEqual(['blink', 'refresh']);
  });
});

describe('typed line', () => {
  it('submits the typed line with the rendered row, then starts a new one', () => {
    const p = pane();
    p.type(...chars('git commit'), key('Enter'));
    expect(p.submitted).toEqual([{ typedLine: 'git commit', renderedLine: '$ git commit' }]);
    expect(p.target.typedLine).toBe('');
    expect(p.writes.join('')).toBe('git commit\r');
  });

  it.each([
    ['Ctrl+C', key('c', { ctrl: true })],
    ['Ctrl+U', key('U', { ctrl: true })],
    ['Ctrl+L', key('l', { ctrl: true })],
    ['Escape', key('Escape')],
  ])('%s empties it', (_name, event) => {
    const p = pane();
    p.type(...chars('ls -l'), event);
    expect(p.target.typedLine).toBe('');
  });

  it('keeps a line break typed with Shift+Enter and erases clusters at the prompt', () => {
    const p = pane();
    p.type(...chars('a'), key('Enter', { shift: true }), ...chars('b'));
    expect(p.target.typedLine).toBe('a\nb');
    p.target.typedLine = `x${FAMILY}`;
    handlePaneKey(key('Backspace'), p.target);
    expect(p.target.typedLine).toBe('x');
  });

  it('lets an agent take over a submitted line, which the shell then never sees', () => {
    const p = pane(PROMPT, true);
    p.type(...chars('claude'), key('Enter'));
    expect(p.log).toContain('agent claude-code claude');
    expect(p.writes.join('')).toBe('claude');
    expect(p.submitted).toEqual([]);
    expect(p.target.typedLine).toBe('claude');
  });

  it('sends the line to the shell when the agent offer is declined', () => {
    const p = pane(PROMPT, false);
    p.type(...chars('aider'), key('Enter'));
    expect(p.writes.join('')).toBe('aider\r');
    expect(p.submitted).toEqual([{ typedLine: 'aider', renderedLine: '$ aider' }]);
  });

  it.each([
    ['claude', { runtimeId: 'claude-code', binary: 'claude' }],
    ['FOO=1 /usr/local/bin/codex --full-auto', { runtimeId: 'codex', binary: 'codex' }],
    ['  A=1 B_2=x aider .', { runtimeId: 'aider', binary: 'aider' }],
    ['claudette', null],
    ['1FOO=1 claude', null],
    ['FOO=1', null],
    ['', null],
  ])('detectAgentCommand(%j)', (line, expected) => {
    expect(detectAgentCommand(line)).toEqual(expected);
  });
});

describe('Backspace', () => {
  it.each([
    // [name, screen text, typed line, DEL bytes]
    ['a letter at the prompt', `${PROMPT}a`, 'a', 1],
    ['a family emoji typed at the prompt', `${PROMPT}${FAMILY}`, FAMILY, 5],
    // The count comes from the cluster being erased, not from what is left after it.
    ['a family emoji after a thumbs-up', `${PROMPT}\u{1F44D}${FAMILY}`, `\u{1F44D}${FAMILY}`, 5],
    ['a wide emoji on screen the typed line does not know', `${PROMPT}${FAMILY}`, '', 5],
    ['CJK on screen', `${PROMPT}中`, '', 1],
    ['away from a prompt', FAMILY, FAMILY, 1],
  ])('%s', (_name, screenText, typed, count) => {
    const p = pane(screenText);
    p.target.typedLine = typed;
    expect(backspaceDeleteCount(p.terminal.screen, typed)).toBe(count);
    handlePaneKey(key('Backspace'), p.target);
    expect(p.writes).toEqual(['\x7f'.repeat(count)]);
  });

  it('finds the last cluster without the platform segmenter by code point', () => {
    expect(lastGrapheme(`a${FAMILY}`, null)).toBe('\u{1F467}');
    expect(lastGrapheme(`a${FAMILY}`)).toBe(FAMILY);
  });
});
