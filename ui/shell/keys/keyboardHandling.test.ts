import { describe, expect, it } from 'vitest';
import {
  MAC_KEYBINDINGS,
  OTHER_KEYBINDINGS,
  type Keybindings,
} from '../../common/keybindings/keybindings';
import { parseKeySequence } from '../../common/keybindings/keyMatching';
import {
  ctrlTabStep,
  decideKey,
  type ChordState,
  type KeyDecision,
  type ShellKeyEvent,
} from './keyboardHandling';

/** A keydown written as a chord: "Ctrl+Shift+t", with an optional physical key code. */
function press(chord: string, code = ''): ShellKeyEvent {
  const tokens = chord.split('+');
  let key = tokens.pop() as string;
  if (key === '' && chord.endsWith('++')) key = '+';
  return {
    key,
    code,
    metaKey: tokens.includes('Cmd'),
    ctrlKey: tokens.includes('Ctrl'),
    altKey: tokens.includes('Alt'),
    shiftKey: tokens.includes('Shift'),
  };
}

const passed: KeyDecision = { consume: false, clearChord: false };
const fired = (effect: KeyDecision['effect'], clearChord = false): KeyDecision => ({
  consume: true,
  clearChord,
  effect,
});

describe('the main listener off the Mac', () => {
  const context = { isMac: false, bindings: OTHER_KEYBINDINGS, chord: undefined, fontSize: 14 };

  it.each<[string, ShellKeyEvent, KeyDecision]>([
    ['orchestration', press('Ctrl+Shift+O'), fired({ kind: 'toggle-orchestration' })],
    [
      'orchestration by code',
      press('Ctrl+Shift+Ø', 'KeyO'),
      fired({ kind: 'toggle-orchestration' }),
    ],
    ['agent launcher', press('Ctrl+Shift+a'), fired({ kind: 'open-agent-launcher' })],
    ['a binding', press('Ctrl+Shift+T'), fired({ kind: 'action', action: 'new_tab' }, true)],
    ['a modifier alone', press('Ctrl+Control'), passed],
    ['the AI binding', press('Ctrl+Shift+I'), fired({ kind: 'action', action: 'toggle_ai' }, true)],
    ['the AI alternative', press('Ctrl+Shift+J'), fired({ kind: 'toggle-ai' })],
    // The table comes first: with Shift the bracket keys report braces, the pane chords.
    [
      'next pane',
      press('Ctrl+Shift+}'),
      fired({ kind: 'action', action: 'focus_next_pane' }, true),
    ],
    [
      'previous pane',
      press('Ctrl+Shift+{'),
      fired({ kind: 'action', action: 'focus_prev_pane' }, true),
    ],
    ['next tab alternative', press('Ctrl+Shift+]'), fired({ kind: 'cycle-tab', step: 1 })],
    ['previous tab alternative', press('Ctrl+Shift+['), fired({ kind: 'cycle-tab', step: -1 })],
    ['tab three', press('Ctrl+3'), fired({ kind: 'select-tab', index: 2 })],
    ['tab nine', press('Ctrl+9'), fired({ kind: 'select-tab', index: 8 })],
    ['Ctrl+Shift with a digit', press('Ctrl+Shift+3'), passed],
    ['font bigger', press('Ctrl+='), fired({ kind: 'font-size', size: 15 })],
    ['font bigger with Shift', press('Ctrl+Shift++'), fired({ kind: 'font-size', size: 15 })],
    ['font smaller', press('Ctrl+-'), fired({ kind: 'font-size', size: 13 })],
    ['font reset', press('Ctrl+0'), fired({ kind: 'font-size', size: 14 })],
    ['Ctrl+Shift+- does not shrink', press('Ctrl+Shift+-'), passed],
    // Keys the shell and full-screen programs read reach the terminal untouched.
    ['Ctrl+P', press('Ctrl+p'), passed],
    ['Ctrl+B', press('Ctrl+b'), passed],
    ['Ctrl+[', press('Ctrl+['), passed],
    ['Ctrl+]', press('Ctrl+]'), passed],
    ['Ctrl+C', press('Ctrl+c'), passed],
    ['Ctrl+L', press('Ctrl+l'), passed],
    ['a letter', press('x'), passed],
    ['Super with a digit', press('Cmd+1'), passed],
    ['Ctrl+Alt with a digit', press('Ctrl+Alt+1'), passed],
  ])('%s', (_name, event, decision) => {
    expect(decideKey(event, context)).toEqual(decision);
  });

  it('keeps the font size within 8 and 36', () => {
    const at = (fontSize: number, chord: string) =>
      decideKey(press(chord), { ...context, fontSize }).effect;
    expect(at(36, 'Ctrl+=')).toEqual({ kind: 'font-size', size: 36 });
    // A size from the configuration file above the bound still steps from where it is.
    expect(at(40, 'Ctrl+=')).toEqual({ kind: 'font-size', size: 36 });
    expect(at(40, 'Ctrl+-')).toEqual({ kind: 'font-size', size: 39 });
    expect(at(8, 'Ctrl+-')).toEqual({ kind: 'font-size', size: 8 });
  });

  it('follows rebound tab and assistant keys and keeps their alternatives', () => {
    const bindings: Keybindings = {
      ...OTHER_KEYBINDINGS,
      toggle_ai: 'Ctrl+Alt+A',
      next_tab: 'Alt+N',
    };
    const decide = (chord: string) => decideKey(press(chord), { ...context, bindings }).effect;
    expect(decide('Ctrl+Alt+A')).toEqual({ kind: 'action', action: 'toggle_ai' });
    expect(decide('Ctrl+Shift+J')).toEqual({ kind: 'toggle-ai' });
    // The old chord is one of the alternatives, so it still toggles the panel.
    expect(decide('Ctrl+Shift+I')).toEqual({ kind: 'toggle-ai' });
    expect(decide('Alt+N')).toEqual({ kind: 'action', action: 'next_tab' });
    expect(decide('Ctrl+Shift+]')).toEqual({ kind: 'cycle-tab', step: 1 });
  });
});

describe('chords in the main listener', () => {
  const bindings: Keybindings = {
    ...OTHER_KEYBINDINGS,
    clear_screen: 'Ctrl+Alt+L',
    quick_settings: 'Ctrl+Shift+K Ctrl+Shift+S',
  };
  const context = { isMac: false, bindings, chord: undefined, fontSize: 14 };
  const pending: ChordState = { depth: 1, prefix: parseKeySequence('Ctrl+Shift+K') };

  it('starts a chord, finishes it, and drops it for a key that continues nothing', () => {
    expect(decideKey(press('Ctrl+Shift+K'), context)).toEqual(
      fired({ kind: 'chord', chord: pending }),
    );
    expect(decideKey(press('Shift'), { ...context, chord: pending })).toEqual(passed);
    expect(decideKey(press('Ctrl+Shift+S'), { ...context, chord: pending })).toEqual(
      fired({ kind: 'action', action: 'quick_settings' }, true),
    );
    // The dropped chord's key is then handled afresh: Ctrl+1 still selects the first tab ...
    expect(decideKey(press('Ctrl+1'), { ...context, chord: pending })).toEqual(
      fired({ kind: 'select-tab', index: 0 }, true),
    );
    // ... and a key for the terminal goes on to it.
    expect(decideKey(press('x'), { ...context, chord: pending })).toEqual({
      consume: false,
      clearChord: true,
    });
  });
});

describe('the main listener on the Mac', () => {
  const context = { isMac: true, bindings: MAC_KEYBINDINGS, chord: undefined, fontSize: 14 };

  it.each<[string, ShellKeyEvent, KeyDecision]>([
    ['Cmd+J toggles the assistant', press('Cmd+j'), fired({ kind: 'toggle-ai' })],
    ['Cmd+I is the binding', press('Cmd+i'), fired({ kind: 'action', action: 'toggle_ai' }, true)],
    ['Cmd+Ctrl+1 is no tab key', press('Cmd+Ctrl+1'), passed],
    ['Cmd+9 is taken with five tabs too', press('Cmd+9'), fired({ kind: 'select-tab', index: 8 })],
    ['Cmd+Shift+O', press('Cmd+Shift+o'), fired({ kind: 'toggle-orchestration' })],
    ['Ctrl+Shift+O is not primary', press('Ctrl+Shift+o'), passed],
  ])('%s', (_name, event, decision) => {
    expect(decideKey(event, context)).toEqual(decision);
  });
});

describe('the Ctrl+Tab listener', () => {
  it.each<[ShellKeyEvent, 1 | -1 | undefined]>([
    [press('Ctrl+Tab'), 1],
    [press('Ctrl+Shift+Tab'), -1],
    [press('Ctrl+Unidentified', 'Tab'), 1],
    [press('Ctrl+Alt+Tab'), undefined],
    [press('Cmd+Ctrl+Tab'), undefined],
    [press('Tab'), undefined],
    [press('Alt+Tab'), undefined],
  ])('%j gives %s', (event, step) => {
    expect(ctrlTabStep(event)).toBe(step);
  });
});
