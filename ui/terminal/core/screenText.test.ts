import { describe, expect, it } from 'vitest';
import {
  allRowTexts,
  commandFromPromptLine,
  lastNonEmptyLine,
  outputExcerpt,
  promptLineAt,
  reconcileCommand,
  recentScreenText,
  rowText,
  rowTextAt,
  rowTextRange,
  stripTrailingTag,
} from './screenText';
import { testTerminal } from './testTerminal';

describe('row texts', () => {
  it('reads a wide character followed by spaces as the character alone', () => {
    const t = testTerminal(1, 6).write('中  ');
    expect(rowText(t.screen.getBufferRow(0))).toBe('中');
    expect(rowText(undefined)).toBe('');
  });

  it('reads the buffer in order, clamping indices', () => {
    const t = testTerminal(2, 6).write('a\r\nb\r\nc');
    expect(allRowTexts(t.screen)).toEqual(['a', 'b', 'c']);
    expect([rowTextAt(t.screen, -5), rowTextAt(t.screen, 1), rowTextAt(t.screen, 99)]).toEqual([
      'a',
      'b',
      'c',
    ]);
    expect(rowTextRange(t.screen, -1, 1)).toEqual(['a', 'b']);
    expect(rowTextRange(t.screen, 2, 1)).toEqual([]);
    expect(promptLineAt(t.screen, 2)).toBe('c');
  });

  it('takes recent and last lines, skipping empty ones', () => {
    const t = testTerminal(4, 6).write('a\r\n\r\nb\r\nc');
    expect(recentScreenText(t.screen, 3)).toBe('a\nb\nc');
    expect(lastNonEmptyLine(testTerminal(3, 6).write('x\r\n  ').screen)).toBe('x');
    expect(lastNonEmptyLine(testTerminal(3, 6).screen)).toBe('');
  });

  it('excerpts output rows', () => {
    const t = testTerminal(5, 6).write('1\r\n\r\n2\r\n3\r\n4');
    expect(outputExcerpt(t.screen, 0, 4, 2)).toBe('3\n4');
    expect(outputExcerpt(t.screen, 10, 9)).toBe('');
  });
});

describe('commands from prompt lines', () => {
  it.each<[string, string]>([
    ['me ~/src $ git status', 'git status'],
    ['❯ make test (main)', 'make test'],
    ['root@host:/# ls -la [ok]', 'ls -la'],
    ['% npm run build', 'npm run build'],
    ['a$b $ echo', 'echo'],
    ['ls -la', 'ls -la'],
    ['Name    Size', ''],
    ['   ', ''],
    ['!!!', ''],
  ])('%j gives %j', (line, command) => {
    expect(commandFromPromptLine(line)).toBe(command);
  });

  it('strips a trailing tag of up to 32 characters', () => {
    expect(stripTrailingTag(`cmd [${'x'.repeat(32)}]`)).toBe('cmd');
    expect(stripTrailingTag(`cmd [${'x'.repeat(33)}]`)).toBe(`cmd [${'x'.repeat(33)}]`);
    // The parenthesised tag is looked for first, then the bracketed one.
    expect(stripTrailingTag('  cmd [1] (main)  ')).toBe('cmd');
    expect(stripTrailingTag('cmd (main) [1]')).toBe('cmd (main)');
  });

  it.each<[string, string, string, string]>([
    ['typed is a prefix of what the prompt shows', 'ls', '$ ls -la', 'ls -la'],
    ['an alias expands to a longer command', 'gst', '$ git status', 'git status'],
    ['the same', 'make', '$ make', 'make'],
    ['nothing rendered', 'echo hi', '', 'echo hi'],
    ['nothing typed', '', '$ pwd', 'pwd'],
    ['short typed text found in a word', 'vi', '$ nvim file', 'nvim file'],
  ])('reconcileCommand: %s', (_name, typedLine, renderedLine, command) => {
    const result = reconcileCommand({ typedLine, renderedLine });
    expect(result.command).toBe(command);
    expect(result.promptLine).toBe(renderedLine || typedLine);
  });
});
