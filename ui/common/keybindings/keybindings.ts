// The keybinding table: one row per action of the workspace shell with its default chord on
// the Mac and on other platforms, the canonical text of a chord, and how the bindings stored in
// the settings document are merged over the defaults.
import defaultChords from './defaultChords.json';

/** Action ids in table order; earlier ids win ties when two share a chord. */
export const ACTION_IDS = [
  'new_window',
  'new_tab',
  'close_tab',
  'close_window',
  'reopen_tab',
  'duplicate_tab',
  'split_vertical',
  'split_horizontal',
  'focus_pane_left',
  'focus_pane_right',
  'focus_pane_up',
  'focus_pane_down',
  'focus_next_pane',
  'focus_prev_pane',
  'toggle_settings',
  'toggle_ai',
  'toggle_summary',
  'session_handoff',
  'clear_screen',
  'search',
  'next_tab',
  'prev_tab',
  'new_workspace',
  'close_workspace',
  'next_workspace',
  'prev_workspace',
  'go_to_file',
  'toggle_file_tree',
  'quick_settings',
] as const;

export type ActionId = (typeof ACTION_IDS)[number];

/** A binding text for every action id. */
export type Keybindings = Record<ActionId, string>;

// Mac chord, then the chord of every other platform; each already canonical. The rows live in
// defaultChords.json because the native application menu shows the same chords beside its
// items. Off the Mac a chord never takes a key a shell or a full-screen program reads: Ctrl+[ is
// Escape, Ctrl+] the telnet escape and Ctrl+P and Ctrl+B are readline's, tmux's and vim's, so
// those actions move to Ctrl+Shift. With Shift held the bracket keys report their braces, so the
// pane chords are written with the braces the key press reports.
const CHORDS: Readonly<Record<ActionId, readonly [mac: string, other: string]>> = chordRows(
  defaultChords as unknown,
);

function chordRows(rows: unknown): Record<ActionId, readonly [string, string]> {
  const byId = new Map<string, readonly [string, string]>();
  if (Array.isArray(rows))
    for (const row of rows as unknown[])
      if (Array.isArray(row) && row.length === 3 && row.every((cell) => typeof cell === 'string'))
        byId.set(row[0] as string, [row[1] as string, row[2] as string]);
  const missing = ACTION_IDS.filter((id) => !byId.has(id));
  if (missing.length > 0 || byId.size !== ACTION_IDS.length)
    throw new Error(`defaultChords.json does not hold one row per action: ${missing.join(', ')}`);
  return Object.fromEntries(ACTION_IDS.map((id) => [id, byId.get(id)])) as Record<
    ActionId,
    readonly [string, string]
  >;
}

function table(column: 0 | 1): Readonly<Keybindings> {
  return Object.freeze(
    Object.fromEntries(ACTION_IDS.map((id) => [id, CHORDS[id][column]])) as Keybindings,
  );
}

export const MAC_KEYBINDINGS = table(0);
export const OTHER_KEYBINDINGS = table(1);

/** True on the Mac, decided once when the interface loads. */
export const IS_MAC_PLATFORM =
  typeof navigator !== 'undefined' &&
  typeof navigator.platform === 'string' &&
  navigator.platform.toUpperCase().includes('MAC');

/** The defaults of this platform. */
export const DEFAULT_KEYBINDINGS: Readonly<Keybindings> = IS_MAC_PLATFORM
  ? MAC_KEYBINDINGS
  : OTHER_KEYBINDINGS;

/** A fresh copy of a platform's defaults, in table order. */
export function defaultKeybindings(isMac: boolean = IS_MAC_PLATFORM): Keybindings {
  return { ...(isMac ? MAC_KEYBINDINGS : OTHER_KEYBINDINGS) };
}

export function isActionId(id: string): id is ActionId {
  return Object.prototype.hasOwnProperty.call(CHORDS, id);
}

const TOKEN_NAMES: Readonly<Record<string, string>> = {
  cmd: 'Cmd',
  command: 'Cmd',
  meta: 'Cmd',
  ctrl: 'Ctrl',
  control: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  pageup: 'PageUp',
  'page up': 'PageUp',
  pagedown: 'PageDown',
  'page down': 'PageDown',
  space: 'Space',
};

const MODIFIERS = ['Cmd', 'Ctrl', 'Alt', 'Shift'] as const;

/**
 * One token of a stroke: modifier and a few key names by their usual spellings, whatever the
 * case; any other single character upper-cased; any longer word with its first letter
 * upper-cased and the rest as written (so "arrowleft" never becomes "ArrowLeft").
 */
export function normalizeKeyToken(token: string): string {
  const lower = token.toLowerCase();
  if (Object.prototype.hasOwnProperty.call(TOKEN_NAMES, lower)) return TOKEN_NAMES[lower] as string;
  if ([...token].length === 1) return token.toUpperCase();
  return token.charAt(0).toUpperCase() + token.slice(1);
}

function normalizeStroke(stroke: string): string {
  const tokens = stroke
    .split('+')
    .map((token) => token.trim())
    .filter((token) => token !== '')
    .map(normalizeKeyToken);
  const key = tokens.pop() ?? '';
  // Earlier tokens that name no modifier are ignored.
  const modifiers = MODIFIERS.filter((modifier) => tokens.includes(modifier));
  return [...modifiers, key].join('+');
}

/**
 * The canonical text of a binding: strokes split at runs of white space, each written as its
 * modifiers in the order Cmd, Ctrl, Alt, Shift and then its key, joined by "+"; strokes joined
 * by one space. A blank text gives the empty text. Blanks around a "+" belong to the stroke,
 * so "cmd + shift + t" is one stroke, as its writer meant.
 */
export function normalizeChord(chord: string): string {
  return chord
    .trim()
    .replace(/\s*\+\s*/g, '+')
    .split(/\s+/)
    .filter((stroke) => stroke !== '')
    .map(normalizeStroke)
    .join(' ');
}

/**
 * The effective bindings from the `keybindings` value of a settings document: every action of
 * the table, in table order, with the stored chord where one is stored (normalised) and the
 * default otherwise. Off the Mac a stored chord equal to the action's Mac default gives the
 * default of this platform, so a document written on a Mac works here. Stored ids outside the
 * table, and values that are no text or blank, are dropped.
 */
export function mergeKeybindings(stored: unknown, isMac: boolean = IS_MAC_PLATFORM): Keybindings {
  const merged = defaultKeybindings(isMac);
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return merged;
  const values = stored as Record<string, unknown>;
  for (const id of ACTION_IDS) {
    if (!Object.prototype.hasOwnProperty.call(values, id)) continue;
    const value = values[id];
    if (typeof value !== 'string') continue;
    const chord = normalizeChord(value);
    if (chord === '') continue;
    merged[id] = !isMac && chord === MAC_KEYBINDINGS[id] ? OTHER_KEYBINDINGS[id] : chord;
  }
  return merged;
}
