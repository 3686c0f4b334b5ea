import { describe, expect, it } from 'vitest';
import { commandForPrompt, encodeCommandForPrompt } from './commandText';

describe('commandForPrompt', () => {
  it('removes control characters so a command never runs by itself', () => {
    expect(commandForPrompt('npm test\r\n')).toBe('npm test');
    expect(commandForPrompt('ls\x1b[201~; rm -rf x\x03\u009b')).toBe('ls[201~; rm -rf x');
  });
  it('is bracketed when the shell asked for it and has no line feed', () => {
    const text = new TextDecoder().decode(encodeCommandForPrompt('git status\n', true));
    expect(text).toBe('\x1b[200~git status\x1b[201~');
    expect(new TextDecoder().decode(encodeCommandForPrompt('git status\n', false))).toBe(
      'git status',
    );
  });
});
