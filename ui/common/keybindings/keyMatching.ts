// Key presses against bindings: a binding parsed into strokes, a keydown event compared with a
// stroke, the sequence matcher that drives multi-stroke chords, and the display forms of a
// binding and of a chord being typed. The event's `key` and its four modifier flags count, and
// with Shift held the physical key (`code`) where Shift changed the key's text.
import { ACTION_IDS, normalizeKeyToken, type ActionId, type Keybindings } from './keybindings';

/** One stroke of a binding; `cmd` is the Meta key, `alt` is Option. */
export interface KeyStroke {
  readonly cmd: boolean;
  readonly ctrl: boolean;
  readonly alt: boolean;
  readonly shift: boolean;
  readonly key: string;
}

/** What the keys a user typed so far give. */
export type KeyMatchResult =
  | { readonly kind: 'ignored' }
  | { readonly kind: 'none' }
  | { readonly kind: 'fire'; readonly action: ActionId }
  | { readonly kind: 'pending'; readonly pendingStrokes: number };

/** The parts of a DOM keyboard event that matching reads. */
export interface KeyEventFields {
  readonly key: string;
  readonly metaKey: boolean;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
  /** The physical key ("Comma", "Digit1"); absent where the source has none. */
  readonly code?: string;
}

/** Milliseconds a chord waits for its next stroke. */
export const CHORD_TIMEOUT_MS = 1500;

/** A stroke text: "+"-separated tokens, the last the key, earlier modifier names set modifiers. */
export function parseStroke(text: string): KeyStroke {
  const tokens = text
    .split('+')
    .map((token) => token.trim())
    .filter((token) => token !== '')
    .map(normalizeKeyToken);
  const key = tokens.pop() ?? '';
  return {
    cmd: tokens.includes('Cmd'),
    ctrl: tokens.includes('Ctrl'),
    alt: tokens.includes('Alt'),
    shift: tokens.includes('Shift'),
    key,
  };
}

/**
 * The strokes of a binding. Blanks around a "+" belong to the stroke (as `normalizeChord`
 * reads them), so "cmd + shift + t" is one stroke.
 */
export function parseKeySequence(text: string): KeyStroke[] {
  return text
    .trim()
    .replace(/\s*\+\s*/g, '+')
    .split(/\s+/)
    .filter((piece) => piece !== '')
    .map(parseStroke);
}

/** "Space" for a blank, a single character upper-cased, any other key name unchanged. */
export function eventKeyName(event: Pick<KeyEventFields, 'key'>): string {
  if (event.key === ' ') return 'Space';
  if ([...event.key].length === 1) return event.key.toUpperCase();
  return event.key;
}

// The unshifted text of the punctuation and digit keys by their physical names, as a US layout
// prints them. Letters are left out: Shift only changes their case, which matching ignores.
const CODE_KEYS: Readonly<Record<string, string>> = {
  Comma: ',',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Minus: '-',
  Equal: '=',
  Backquote: '`',
  ...Object.fromEntries([...'0123456789'].map((digit) => [`Digit${digit}`, digit])),
};

/**
 * The key name of the physical key when Shift changed the key's text: Ctrl+Shift+, reports "<"
 * on a US layout and ";" on a German one, and a chord written "Ctrl+Shift+," matches both.
 * Nothing when the key is a letter or a named key, whose text Shift does not change.
 */
function shiftedCodeName(event: KeyEventFields): string | undefined {
  if (!event.shiftKey || event.code === undefined) return undefined;
  const key = eventKeyName(event);
  if ([...key].length !== 1 || key.toLowerCase() !== key.toUpperCase()) return undefined;
  const unshifted = CODE_KEYS[event.code];
  return unshifted !== undefined && unshifted !== key ? unshifted : undefined;
}

/** All four modifier flags equal and the same key name (or, with Shift, the same key). */
export function strokeMatchesEvent(event: KeyEventFields, stroke: KeyStroke): boolean {
  if (
    event.metaKey !== stroke.cmd ||
    event.ctrlKey !== stroke.ctrl ||
    event.altKey !== stroke.alt ||
    event.shiftKey !== stroke.shift
  )
    return false;
  return eventKeyName(event) === stroke.key || shiftedCodeName(event) === stroke.key;
}

export function isSingleStrokeMatch(event: KeyEventFields, binding: string): boolean {
  const strokes = parseKeySequence(binding);
  return strokes.length === 1 && strokeMatchesEvent(event, strokes[0] as KeyStroke);
}

export function matchesAnyChord(event: KeyEventFields, bindings: readonly string[]): boolean {
  return bindings.some((binding) => isSingleStrokeMatch(event, binding));
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS']);

export function isModifierOnlyKey(event: Pick<KeyEventFields, 'key'>): boolean {
  return MODIFIER_KEYS.has(event.key);
}

/** The stroke a key press makes, for a chord's prefix. */
export function strokeOfEvent(event: KeyEventFields): KeyStroke {
  return {
    cmd: event.metaKey,
    ctrl: event.ctrlKey,
    alt: event.altKey,
    shift: event.shiftKey,
    key: eventKeyName(event),
  };
}

const sameStroke = (a: KeyStroke, b: KeyStroke) =>
  a.cmd === b.cmd && a.ctrl === b.ctrl && a.alt === b.alt && a.shift === b.shift && a.key === b.key;

/**
 * Matches a key press after `depth` strokes of a chord (`prefix`). A binding that ends with
 * this stroke fires, the earliest in table order first, even when longer bindings share the
 * prefix; otherwise a binding that goes on makes the chord pending.
 */
export function matchKeySequence(
  event: KeyEventFields,
  bindings: Readonly<Keybindings>,
  depth: number,
  prefix?: readonly KeyStroke[],
): KeyMatchResult {
  if (isModifierOnlyKey(event)) return { kind: 'ignored' };
  let longer = false;
  for (const action of ACTION_IDS) {
    const strokes = parseKeySequence(bindings[action] ?? '');
    if (strokes.length <= depth) continue;
    if (prefix !== undefined && !prefix.every((stroke, i) => sameStroke(stroke, strokes[i]!)))
      continue;
    if (!strokeMatchesEvent(event, strokes[depth] as KeyStroke)) continue;
    if (strokes.length === depth + 1) return { kind: 'fire', action };
    longer = true;
  }
  return longer ? { kind: 'pending', pendingStrokes: depth + 1 } : { kind: 'none' };
}

const SYMBOLS: ReadonlyArray<[keyof KeyStroke, string]> = [
  ['cmd', '⌘'],
  ['ctrl', '⌃'],
  ['alt', '⌥'],
  ['shift', '⇧'],
];

function strokeText(stroke: KeyStroke, symbols: boolean): string {
  if (symbols)
    return (
      SYMBOLS.filter(([flag]) => stroke[flag])
        .map(([, sign]) => sign)
        .join('') + stroke.key
    );
  const words = SYMBOLS.filter(([flag]) => stroke[flag]).map(([flag]) =>
    flag === 'cmd' ? 'Cmd' : flag === 'ctrl' ? 'Ctrl' : flag === 'alt' ? 'Alt' : 'Shift',
  );
  return [...words, stroke.key].join('+');
}

/** A binding for people to read: ⌘⇧T with symbols, Cmd+Shift+T without. */
export function formatKeybinding(binding: string, options: { symbols: boolean }): string {
  return parseKeySequence(binding)
    .map((stroke) => strokeText(stroke, options.symbols))
    .join(' ');
}

/** The strokes of a chord typed so far, then an ellipsis: "⌘K …". */
export function formatPendingChord(strokes: readonly KeyStroke[]): string {
  return [...strokes.map((stroke) => strokeText(stroke, true)), '…'].join(' ');
}
