import { describe, expect, it } from 'vitest';
import {
  ACTION_IDS,
  DEFAULT_KEYBINDINGS,
  MAC_KEYBINDINGS,
  OTHER_KEYBINDINGS,
  mergeKeybindings,
  normalizeChord,
} from './keybindings';

describe('keybinding table', () => {
  it('holds every action in table order, each default already canonical', () => {
    for (const table of [MAC_KEYBINDINGS, OTHER_KEYBINDINGS]) {
      expect(Object.keys(table)).toEqual([...ACTION_IDS]);
      for (const chord of Object.values(table)) expect(normalizeChord(chord)).toBe(chord);
    }
    expect(ACTION_IDS).toHaveLength(29);
  });

  it('uses the chords of other platforms off the Mac', () => {
    // Tests run in node, which has no navigator: the same rule as Linux.
    expect(DEFAULT_KEYBINDINGS).toBe(OTHER_KEYBINDINGS);
    expect(DEFAULT_KEYBINDINGS.new_tab).toBe('Ctrl+Shift+T');
  });
});

describe('normalizeChord', () => {
  it.each([
    ['cmd + shift + t', 'Cmd+Shift+T'],
    ['shift+alt+ctrl+meta+k', 'Cmd+Ctrl+Alt+Shift+K'],
    ['Command+Option+Control+x', 'Cmd+Ctrl+Alt+X'],
    ['  ctrl+k    ctrl+s ', 'Ctrl+K Ctrl+S'],
    ['ctrl + k  ctrl +s', 'Ctrl+K Ctrl+S'],
    ['ctrl+pageup', 'Ctrl+PageUp'],
    ['ctrl+space', 'Ctrl+Space'],
    ['ctrl+escape', 'Ctrl+Escape'],
    // Only the first letter of a longer word is raised.
    ['cmd+alt+arrowleft', 'Cmd+Alt+Arrowleft'],
    ['Cmd+Alt+ArrowLeft', 'Cmd+Alt+ArrowLeft'],
    // Earlier tokens that name no modifier are ignored.
    ['hyper+ctrl+j', 'Ctrl+J'],
    // The plus key cannot be named: the empty tokens drop out and Cmd becomes the key.
    ['Cmd++', 'Cmd'],
    ['', ''],
    ['   ', ''],
  ])('%j gives %j', (chord, canonical) => {
    expect(normalizeChord(chord)).toBe(canonical);
  });
});

describe('mergeKeybindings', () => {
  it('lays stored chords over the defaults and translates Mac defaults off the Mac', () => {
    const stored = {
      new_tab: 'Cmd+T', // the Mac default: becomes this platform's default
      close_tab: 'cmd+w', // the Mac default once normalised
      search: 'ctrl+alt+f',
      split_vertical: 'Cmd+E', // a Mac chord that is no default stays
      clear_screen: '   ', // blank: the default stays (a settings value cannot unbind)
      toggle_ai: 42,
      quit_app: 'Ctrl+Q', // no action of the table
    };
    const merged = mergeKeybindings(stored, false);
    expect(Object.keys(merged)).toEqual([...ACTION_IDS]);
    expect(merged).toEqual({
      ...OTHER_KEYBINDINGS,
      search: 'Ctrl+Alt+F',
      split_vertical: 'Cmd+E',
    });
  });

  it('keeps Mac chords on the Mac', () => {
    const merged = mergeKeybindings({ new_tab: 'Cmd+T', search: 'ctrl+f' }, true);
    expect(merged).toEqual({ ...MAC_KEYBINDINGS, search: 'Ctrl+F' });
  });

  it.each([[undefined], [null], ['Ctrl+T'], [['Ctrl+T']]])(
    'gives fresh defaults for a stored value of %j',
    (stored) => {
      const merged = mergeKeybindings(stored, false);
      expect(merged).toEqual(OTHER_KEYBINDINGS);
      expect(merged).not.toBe(OTHER_KEYBINDINGS);
    },
  );
});

describe('chords off the Mac', () => {
  // Regression: Ctrl+[, Ctrl+], Ctrl+P and Ctrl+B were defaults, so the shell never got Escape,
  // the telnet escape, readline's previous-line or tmux's prefix from those keys.
  it('takes no control character from the shell', () => {
    const taken = ['Ctrl+[', 'Ctrl+]', 'Ctrl+P', 'Ctrl+B'];
    for (const chord of Object.values(OTHER_KEYBINDINGS)) expect(taken).not.toContain(chord);
    // No default is Ctrl with a letter or a bracket alone: those are keys programs read.
    for (const chord of Object.values(OTHER_KEYBINDINGS))
      expect(chord).not.toMatch(/^Ctrl\+([A-Z[\]\\^_@]|Space)$/);
  });

  it('moves the pane, go-to-file and file-tree chords to Ctrl+Shift', () => {
    expect(OTHER_KEYBINDINGS.focus_next_pane).toBe('Ctrl+Shift+}');
    expect(OTHER_KEYBINDINGS.focus_prev_pane).toBe('Ctrl+Shift+{');
    expect(OTHER_KEYBINDINGS.go_to_file).toBe('Ctrl+Shift+P');
    expect(OTHER_KEYBINDINGS.toggle_file_tree).toBe('Ctrl+Shift+B');
  });

  it('keeps a chord a settings file already holds', () => {
    expect(mergeKeybindings({ go_to_file: 'Ctrl+P' }, false).go_to_file).toBe('Ctrl+P');
  });
});
