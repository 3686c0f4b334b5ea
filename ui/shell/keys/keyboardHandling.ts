// What a key press in a main window means to the shell, before the focused view sees it: Ctrl+Tab
// switches tabs; then two fixed shortcuts, the keybinding table with its chords, and the fixed
// keys (the assistant's and tab switching's other chords, tab by number, font size). The
// decision is pure; `useShellKeyboard` carries it out.
import {
  IS_MAC_PLATFORM,
  type ActionId,
  type Keybindings,
} from '../../common/keybindings/keybindings';
import {
  matchKeySequence,
  matchesAnyChord,
  strokeOfEvent,
  type KeyEventFields,
  type KeyStroke,
} from '../../common/keybindings/keyMatching';

export const FONT_SIZE_MIN = 8;
export const FONT_SIZE_MAX = 36;
export const FONT_SIZE_RESET = 14;

export interface ShellKeyEvent extends KeyEventFields {
  readonly code: string;
}

/** A chord being typed: the strokes so far. */
export interface ChordState {
  readonly depth: number;
  readonly prefix: readonly KeyStroke[];
}

/** The fixed chords of a platform, beside the table. */
export interface FixedChords {
  readonly toggleAi: readonly string[];
  readonly nextTab: readonly string[];
  readonly prevTab: readonly string[];
}

export function fixedChords(isMac: boolean): FixedChords {
  const primary = isMac ? 'Cmd' : 'Ctrl';
  return {
    toggleAi: isMac ? ['Cmd+I', 'Cmd+J', 'Cmd+Shift+I'] : ['Ctrl+Shift+I', 'Ctrl+Shift+J'],
    nextTab: [`${primary}+Shift+]`, `${primary}+Shift+}`],
    prevTab: [`${primary}+Shift+[`, `${primary}+Shift+{`],
  };
}

const THIS_PLATFORM = fixedChords(IS_MAC_PLATFORM);
/** The assistant's other chords on this platform. */
export const ALT_TOGGLE_AI_CHORDS = THIS_PLATFORM.toggleAi;
/** Primary+Shift with the right bracket or brace: the next tab. */
export const ALT_NEXT_TAB_CHORDS = THIS_PLATFORM.nextTab;
/** Primary+Shift with the left bracket or brace: the previous tab. */
export const ALT_PREV_TAB_CHORDS = THIS_PLATFORM.prevTab;

/** Cmd without Ctrl on the Mac, Ctrl without Cmd elsewhere. */
export function primaryModifierHeld(event: KeyEventFields, isMac: boolean): boolean {
  return isMac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}

/** Ctrl+Tab and Ctrl+Shift+Tab switch tabs whatever the bindings say: the step, or nothing. */
export function ctrlTabStep(event: ShellKeyEvent): 1 | -1 | undefined {
  if (!event.ctrlKey || event.altKey || event.metaKey) return undefined;
  if (event.key !== 'Tab' && event.code !== 'Tab') return undefined;
  return event.shiftKey ? -1 : 1;
}

export type KeyEffect =
  | { readonly kind: 'toggle-orchestration' }
  | { readonly kind: 'open-agent-launcher' }
  | { readonly kind: 'action'; readonly action: ActionId }
  | { readonly kind: 'chord'; readonly chord: ChordState }
  | { readonly kind: 'toggle-ai' }
  | { readonly kind: 'cycle-tab'; readonly step: 1 | -1 }
  | { readonly kind: 'select-tab'; readonly index: number }
  | { readonly kind: 'font-size'; readonly size: number };

export interface KeyDecision {
  /** Default prevented and propagation stopped: the focused view never sees the key. */
  readonly consume: boolean;
  /** Drop the chord being typed (its timer and notice with it). */
  readonly clearChord: boolean;
  readonly effect?: KeyEffect;
}

export interface KeyContext {
  readonly isMac: boolean;
  readonly bindings: Readonly<Keybindings>;
  readonly chord: ChordState | undefined;
  readonly fontSize: number;
}

const pass: KeyDecision = { consume: false, clearChord: false };

/** The main listener's decision; the first check that applies ends it. */
export function decideKey(event: ShellKeyEvent, context: KeyContext): KeyDecision {
  const { isMac, bindings, chord } = context;
  const primary = primaryModifierHeld(event, isMac);
  const letter = (name: string) =>
    event.key === name || event.key === name.toLowerCase() || event.code === `Key${name}`;

  if (primary && event.shiftKey && !event.altKey && letter('O'))
    return { consume: true, clearChord: false, effect: { kind: 'toggle-orchestration' } };
  if (primary && event.shiftKey && !event.altKey && letter('A'))
    return { consume: true, clearChord: false, effect: { kind: 'open-agent-launcher' } };

  const match = matchKeySequence(event, bindings, chord?.depth ?? 0, chord?.prefix);
  if (match.kind === 'ignored') return pass;
  if (match.kind === 'fire')
    return { consume: true, clearChord: true, effect: { kind: 'action', action: match.action } };
  if (match.kind === 'pending') {
    const prefix = [...(chord?.prefix ?? []), strokeOfEvent(event)];
    return {
      consume: true,
      clearChord: false,
      effect: { kind: 'chord', chord: { depth: match.pendingStrokes, prefix } },
    };
  }
  // Nothing of the table: a chord being typed is dropped and the key handled afresh.
  const clearChord = chord !== undefined;
  const consume = (effect: KeyEffect): KeyDecision => ({ consume: true, clearChord, effect });
  const fixed = fixedChords(isMac);

  if (matchesAnyChord(event, [bindings.toggle_ai, ...fixed.toggleAi]))
    return consume({ kind: 'toggle-ai' });
  if (matchesAnyChord(event, [bindings.next_tab, ...fixed.nextTab]))
    return consume({ kind: 'cycle-tab', step: 1 });
  if (matchesAnyChord(event, [bindings.prev_tab, ...fixed.prevTab]))
    return consume({ kind: 'cycle-tab', step: -1 });
  if (primary && !event.shiftKey && !event.altKey && /^[1-9]$/.test(event.key))
    return consume({ kind: 'select-tab', index: Number(event.key) - 1 });
  if (primary && !event.altKey && (event.key === '=' || event.key === '+'))
    return consume({
      kind: 'font-size',
      size: Math.min(context.fontSize + 1, FONT_SIZE_MAX),
    });
  if (primary && !event.shiftKey && !event.altKey && event.key === '-')
    return consume({
      kind: 'font-size',
      size: Math.max(context.fontSize - 1, FONT_SIZE_MIN),
    });
  if (primary && !event.shiftKey && !event.altKey && event.key === '0')
    return consume({ kind: 'font-size', size: FONT_SIZE_RESET });
  return { consume: false, clearChord };
}
