import { describe, expect, it } from 'vitest';
import { formatKeybinding } from './keybindingDisplay';

describe('formatKeybinding', () => {
  it.each([
    ['Cmd+Shift+T', true, '⌘⇧T'],
    ['cmd+shift+t', true, '⌘⇧T'],
    ['Cmd+,', true, '⌘,'],
    ['Cmd+Alt+ArrowLeft', true, '⌘⌥ArrowLeft'],
    ['Cmd+K Cmd+S', true, '⌘K ⌘S'],
    ['Ctrl+Shift+T', false, 'Ctrl+Shift+T'],
    ['ctrl + shift + ,', false, 'Ctrl+Shift+,'],
  ])('%s with symbols %s reads %s', (binding, symbols, shown) => {
    expect(formatKeybinding(binding, { symbols })).toBe(shown);
  });
});
