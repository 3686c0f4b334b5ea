// How a binding is shown to the user: with the Mac's modifier symbols (⌘⇧T) or as words
// (Ctrl+Shift+T). Strokes of a sequence are joined by one space.
import { normalizeChord } from './keybindings';

const SYMBOLS: Readonly<Record<string, string>> = { Cmd: '⌘', Ctrl: '⌃', Alt: '⌥', Shift: '⇧' };

export function formatKeybinding(binding: string, options: { symbols: boolean }): string {
  const canonical = normalizeChord(binding);
  if (!options.symbols) return canonical;
  return canonical
    .split(' ')
    .map((stroke) => {
      const parts = stroke.split('+');
      // A stroke whose key is "+" ends in an empty part after the split.
      const key = stroke.endsWith('++') ? '+' : (parts.pop() ?? '');
      const modifiers = stroke.endsWith('++') ? parts.slice(0, -2) : parts;
      return modifiers.map((m) => SYMBOLS[m] ?? '').join('') + key;
    })
    .join(' ');
}
