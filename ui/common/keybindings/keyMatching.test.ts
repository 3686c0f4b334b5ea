import { describe, expect, it } from 'vitest';
import { applyConfigOverrides, parseConfigFile } from '../../settings/configFile';
import { readSettingsDocument } from '../../settings/defaults';
import {
  MAC_KEYBINDINGS,
  OTHER_KEYBINDINGS,
  normalizeChord,
  type Keybindings,
} from './keybindings';
import {
  eventKeyName,
  formatKeybinding,
  formatPendingChord,
  isModifierOnlyKey,
  isSingleStrokeMatch,
  matchKeySequence,
  parseKeySequence,
  parseStroke,
  type KeyEventFields,
} from './keyMatching';

/** A keydown as a chord text describes it: "Cmd+Shift+t" gives key "t" with Meta and Shift. */
function press(chord: string): KeyEventFields {
  const tokens = chord.split('+');
  const key = tokens.pop() as string;
  return {
    key,
    metaKey: tokens.includes('Cmd'),
    ctrlKey: tokens.includes('Ctrl'),
    altKey: tokens.includes('Alt'),
    shiftKey: tokens.includes('Shift'),
  };
}

describe('parsing', () => {
  it.each([
    ['Cmd+Shift+T', { cmd: true, ctrl: false, alt: false, shift: true, key: 'T' }],
    ['ctrl+alt+arrowleft', { cmd: false, ctrl: true, alt: true, shift: false, key: 'Arrowleft' }],
    ['hyper+k', { cmd: false, ctrl: false, alt: false, shift: false, key: 'K' }],
    ['option+space', { cmd: false, ctrl: false, alt: true, shift: false, key: 'Space' }],
    ['Cmd++', { cmd: false, ctrl: false, alt: false, shift: false, key: 'Cmd' }],
    ['', { cmd: false, ctrl: false, alt: false, shift: false, key: '' }],
  ])('stroke %j', (text, stroke) => {
    expect(parseStroke(text)).toEqual(stroke);
  });

  it.each([
    ['Cmd+K Cmd+S', 2],
    ['  cmd + shift + t  ', 1],
    ['ctrl+k\tctrl+s  ctrl+x', 3],
    ['   ', 0],
  ])('%j has %d strokes', (text, count) => {
    expect(parseKeySequence(text)).toHaveLength(count);
  });

  it('writes the canonical text from the parsed strokes', () => {
    for (const text of ['cmd + shift + t', 'shift+ctrl+meta+alt+x  ctrl+y', 'control+pageup'])
      expect(formatKeybinding(text, { symbols: false })).toBe(normalizeChord(text));
    expect(formatKeybinding('shift+ctrl+meta+alt+x  ctrl+y', { symbols: false })).toBe(
      'Cmd+Ctrl+Alt+Shift+X Ctrl+Y',
    );
    expect(formatKeybinding('Cmd+Shift+T', { symbols: true })).toBe('⌘⇧T');
    expect(formatKeybinding('Ctrl+K Ctrl+Alt+S', { symbols: true })).toBe('⌃K ⌃⌥S');
    expect(formatPendingChord(parseKeySequence('Cmd+K'))).toBe('⌘K …');
  });
});

describe('one stroke against a key press', () => {
  it.each([
    ['Ctrl+Shift+T', 'Ctrl+Shift+T', true],
    ['Ctrl+Shift+T', 'Ctrl+Shift+t', true],
    // Every modifier flag must be equal.
    ['Cmd+T', 'Cmd+Shift+T', false],
    ['Cmd+T', 'Cmd+Alt+T', false],
    ['Ctrl+T', 'Cmd+Ctrl+T', false],
    ['Cmd+Alt+ArrowLeft', 'Cmd+Alt+ArrowLeft', true],
    // Written as Left, or in lower case, the arrow never matches.
    ['Cmd+Alt+Left', 'Cmd+Alt+ArrowLeft', false],
    ['cmd+alt+arrowleft', 'Cmd+Alt+ArrowLeft', false],
    // Shift with the bracket key reports the brace on a US layout.
    ['Ctrl+Shift+]', 'Ctrl+Shift+}', false],
    ['Ctrl+Shift+}', 'Ctrl+Shift+}', true],
    ['Ctrl+Space', 'Ctrl+ ', true],
    // A binding of two strokes is no single-stroke match.
    ['Ctrl+K Ctrl+S', 'Ctrl+K', false],
    ['', 'Ctrl+K', false],
  ])('%j against %j: %s', (binding, key, matches) => {
    expect(isSingleStrokeMatch(press(key), binding)).toBe(matches);
  });

  // Ctrl+Shift+, never fired on a US layout: with Shift the key reports "<", and only the key's
  // text was compared. With Shift the physical key counts where Shift changed the text.
  it.each([
    // layout, binding, key reported with Ctrl+Shift, physical key, fires
    ['US', 'Ctrl+Shift+,', '<', 'Comma', true],
    ['German', 'Ctrl+Shift+,', ';', 'Comma', true],
    ['US', 'Ctrl+Shift+}', '}', 'BracketRight', true],
    ['US', 'Ctrl+Shift+{', '{', 'BracketLeft', true],
    ['US', 'Ctrl+Shift+]', '}', 'BracketRight', true],
    ['US', 'Ctrl+Alt+Shift+T', 'T', 'KeyT', true],
    ['German', 'Ctrl+Shift+7', '/', 'Digit7', true],
    // A letter's text is the same key whatever its place: Z on a German layout sits on KeyY.
    ['German', 'Ctrl+Shift+Y', 'Z', 'KeyY', false],
    ['German', 'Ctrl+Shift+Z', 'Z', 'KeyY', true],
    // Only with Shift held in both.
    ['US', 'Ctrl+,', '<', 'Comma', false],
    ['US', 'Ctrl+Shift+.', '<', 'Comma', false],
  ])('%s layout: %j against %j on %s: %s', (_layout, binding, key, code, fires) => {
    const event = {
      key,
      code,
      metaKey: false,
      ctrlKey: true,
      altKey: binding.includes('Alt'),
      shiftKey: binding.includes('Shift'),
    };
    expect(isSingleStrokeMatch(event, binding)).toBe(fires);
  });

  it('fires quick settings from Ctrl+Shift+, with the default bindings off the Mac', () => {
    const event = {
      key: '<',
      code: 'Comma',
      metaKey: false,
      ctrlKey: true,
      altKey: false,
      shiftKey: true,
    };
    expect(matchKeySequence(event, OTHER_KEYBINDINGS, 0)).toEqual({
      kind: 'fire',
      action: 'quick_settings',
    });
  });

  it('names keys and knows modifier keys alone', () => {
    expect(['a', ' ', 'ArrowLeft', '{'].map((key) => eventKeyName({ key }))).toEqual([
      'A',
      'Space',
      'ArrowLeft',
      '{',
    ]);
    expect(
      ['Control', 'Shift', 'Alt', 'Meta', 'OS', 'a'].map((key) => isModifierOnlyKey({ key })),
    ).toEqual([true, true, true, true, true, false]);
  });
});

describe('sequences', () => {
  const bindings = (changes: Partial<Keybindings>): Keybindings => ({
    ...MAC_KEYBINDINGS,
    ...changes,
  });

  it('lets the earlier action of the table win a shared chord', () => {
    const map = bindings({ quick_settings: 'Cmd+T' });
    expect(matchKeySequence(press('Cmd+t'), map, 0)).toEqual({ kind: 'fire', action: 'new_tab' });
  });

  it('fires a complete match even when a longer binding shares its first stroke', () => {
    const map = bindings({ quick_settings: 'Cmd+K Cmd+S' });
    expect(matchKeySequence(press('Cmd+k'), map, 0)).toEqual({
      kind: 'fire',
      action: 'clear_screen',
    });
  });

  it('waits for the second stroke once the first is no binding of its own', () => {
    const map = bindings({ clear_screen: 'Cmd+Shift+K', quick_settings: 'Cmd+K Cmd+S' });
    const first = matchKeySequence(press('Cmd+k'), map, 0);
    expect(first).toEqual({ kind: 'pending', pendingStrokes: 1 });
    const prefix = parseKeySequence('Cmd+K');
    // Holding a modifier between strokes changes nothing.
    expect(matchKeySequence(press('Meta'), map, 1, prefix)).toEqual({ kind: 'ignored' });
    expect(matchKeySequence(press('Cmd+s'), map, 1, prefix)).toEqual({
      kind: 'fire',
      action: 'quick_settings',
    });
    // A key that continues no sequence is no match; the listener then handles it afresh.
    expect(matchKeySequence(press('Cmd+x'), map, 1, prefix)).toEqual({ kind: 'none' });
  });

  it('keeps a three-stroke chord pending stroke by stroke', () => {
    const map = bindings({ quick_settings: 'Cmd+K Cmd+J Cmd+L' });
    const one = parseKeySequence('Cmd+K');
    const two = parseKeySequence('Cmd+K Cmd+J');
    expect(matchKeySequence(press('Cmd+j'), map, 1, one)).toEqual({
      kind: 'pending',
      pendingStrokes: 2,
    });
    expect(matchKeySequence(press('Cmd+l'), map, 2, two)).toEqual({
      kind: 'fire',
      action: 'quick_settings',
    });
    // The same stroke after another prefix is nothing.
    expect(matchKeySequence(press('Cmd+l'), map, 2, parseKeySequence('Cmd+K Cmd+X'))).toEqual({
      kind: 'none',
    });
  });
});

describe('the three layers: defaults, settings document, configuration file', () => {
  function effective(stored: unknown, config: string): Keybindings {
    const { document } = readSettingsDocument({ keybindings: stored });
    return applyConfigOverrides(document, parseConfigFile(config)).keybindings;
  }

  it('lays a settings value over the default and a configuration line over both', () => {
    const map = effective(
      { new_tab: 'ctrl+alt+n', search: 'Ctrl+Alt+G' },
      'keybind.search = ctrl + f',
    );
    expect(map.new_tab).toBe('Ctrl+Alt+N');
    expect(map.search).toBe('Ctrl+F');
    expect(matchKeySequence(press('Ctrl+Alt+n'), map, 0)).toEqual({
      kind: 'fire',
      action: 'new_tab',
    });
    // The default no longer fires.
    expect(matchKeySequence(press('Ctrl+Shift+T'), map, 0)).toEqual({ kind: 'none' });
  });

  it('unbinds through an empty configuration line, never through an empty settings value', () => {
    expect(effective({ new_tab: '' }, '').new_tab).toBe(OTHER_KEYBINDINGS.new_tab);
    const map = effective({}, 'keybind.new_tab =');
    expect(map.new_tab).toBe('');
    expect(matchKeySequence(press('Ctrl+Shift+T'), map, 0)).toEqual({ kind: 'none' });
  });

  it('ignores lines for ids outside the table, such as quit_app', () => {
    expect(effective({}, 'keybind.quit_app = ctrl+q\nkeybind.nope = ctrl+w')).toEqual(
      OTHER_KEYBINDINGS,
    );
  });
});
