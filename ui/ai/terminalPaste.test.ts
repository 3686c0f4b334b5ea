import { describe, expect, it } from 'vitest';
import { isShellLanguage, needsPasteConfirmation, terminalPasteText } from './terminalPaste';

describe('terminalPasteText', () => {
  it.each([
    ['a plain command', 'ls -la', 'ls -la'],
    ['no Enter at the end', 'make test\n\n', 'make test'],
    ['carriage returns become line feeds', 'a\r\nb\rc', 'a\nb\nc'],
    ['tab kept', 'printf "a\tb"', 'printf "a\tb"'],
    ['escape sequences lose their ESC', 'echo \u001b[201~; rm -rf x', 'echo [201~; rm -rf x'],
    ['C1 CSI and DEL removed', 'ls\u009b31m\u007f', 'ls31m'],
    ['NUL, BEL, backspace and Ctrl+C removed', 'a\u0000b\u0007c\u0008d\u0003', 'abcd'],
    ['trailing spaces after a newline', 'ls\n  \t\n', 'ls'],
  ])('%s', (_, input, output) => expect(terminalPasteText(input)).toBe(output));

  it('asks before a paste of several lines', () => {
    expect(needsPasteConfirmation(terminalPasteText('cd /tmp\nls\n'))).toBe(true);
    expect(needsPasteConfirmation(terminalPasteText('ls\n'))).toBe(false);
  });

  it.each([
    ['bash', true],
    ['Shell', true],
    ['', true],
    ['console', true],
    ['python', false],
    ['json', false],
  ])('language %s is shell input: %s', (language, shell) =>
    expect(isShellLanguage(language)).toBe(shell),
  );
});
