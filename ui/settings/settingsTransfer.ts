// Moving settings between machines: the exported file and reading one back in.
//
// The exported file never holds the AI key: it is a file users copy around and attach to bug
// reports. An imported file is laid over the current settings key by key: what it holds with
// the right type replaces the current value, anything else (an unknown key, a value of the
// wrong type or outside its choices, the AI key) is named and left out, so one bad value never
// costs the rest, and keys the file does not hold keep their current value.
import { isActionId, normalizeChord } from '../common/keybindings/keybindings';
import type { SettingsDocument, SettingsPatch } from './SettingsDocument';
import { getDefaultSettings, isPlainObject } from './defaults';
import { isThemeColor, THEME_COLOR_KEYS, type ThemeRecord } from './themes';

export const SETTINGS_EXPORT_FILE_NAME = 'pendra-settings.json';

/** The settings as the exported file holds them: two-space JSON without `aiApiKey`. */
export function exportedSettingsText(document: SettingsDocument): string {
  const copy: Record<string, unknown> = { ...document };
  delete copy.aiApiKey;
  return JSON.stringify(copy, null, 2);
}

// Keys whose value must be one of a few texts.
const CHOICES: Partial<Record<keyof SettingsDocument, readonly string[]>> = {
  appearance: ['dark', 'light'],
  cursorStyle: ['block', 'underline', 'bar'],
  aiProvider: ['anthropic', 'openai', 'granite', 'ollama'],
  aiPanelPosition: ['left', 'right', 'bottom'],
  aiContextBudget: ['compact', 'balanced', 'generous'],
  attachContextToCliAgents: ['ask', 'always', 'never'],
  tabStyle: ['browser', 'classic', 'pill'],
  tabBarPosition: ['top', 'left'],
};

export interface SettingsImport {
  /** The accepted values, to be laid over the current settings. */
  readonly patch: SettingsPatch;
  /** What was left out, each as "name: why". */
  readonly rejected: string[];
}

const sameKind = (value: unknown, model: unknown): boolean => {
  if (Array.isArray(model))
    return Array.isArray(value) && value.every((v) => typeof v === 'string');
  if (typeof model === 'number') return typeof value === 'number' && Number.isFinite(value);
  return typeof value === typeof model && !isPlainObject(model);
};

/**
 * The change an imported file makes to `current`. Throws (with a message naming the cause)
 * only when the file holds no JSON object at all; then nothing is to change.
 */
export function readSettingsImport(parsed: unknown, current: SettingsDocument): SettingsImport {
  if (!isPlainObject(parsed)) throw new Error('the file does not hold a JSON object of settings');
  const defaults = getDefaultSettings() as unknown as Record<string, unknown>;
  const patch: Record<string, unknown> = {};
  const rejected: string[] = [];
  for (const [key, value] of Object.entries(parsed)) {
    if (key === 'aiApiKey') {
      rejected.push('aiApiKey: the AI key is never imported from a file');
    } else if (key === 'customTheme') {
      const theme = readCustomTheme(value, current.customTheme, rejected);
      if (theme !== undefined) patch.customTheme = theme;
    } else if (key === 'keybindings') {
      const bindings = readKeybindings(value, current.keybindings, rejected);
      if (bindings !== undefined) patch.keybindings = bindings;
    } else if (!Object.prototype.hasOwnProperty.call(defaults, key)) {
      rejected.push(`${key}: not a setting`);
    } else if (!sameKind(value, defaults[key])) {
      rejected.push(`${key}: ${JSON.stringify(value) ?? String(value)} has the wrong type`);
    } else if (CHOICES[key as keyof SettingsDocument]?.includes(value as string) === false) {
      rejected.push(`${key}: ${JSON.stringify(value)} is not one of its choices`);
    } else {
      patch[key] = Array.isArray(value) ? [...(value as string[])] : value;
    }
  }
  return { patch: patch as SettingsPatch, rejected };
}

function readCustomTheme(
  value: unknown,
  current: ThemeRecord,
  rejected: string[],
): ThemeRecord | undefined {
  if (!isPlainObject(value)) {
    rejected.push('customTheme: not an object of colours');
    return undefined;
  }
  const theme: ThemeRecord = { ...current, name: 'Custom' };
  let taken = 0;
  for (const [field, colour] of Object.entries(value)) {
    if (field === 'name') continue;
    if (!(THEME_COLOR_KEYS as readonly string[]).includes(field)) {
      rejected.push(`customTheme.${field}: not a theme colour`);
    } else if (!isThemeColor(colour)) {
      rejected.push(`customTheme.${field}: ${JSON.stringify(colour)} is not a #rrggbb colour`);
    } else {
      theme[field as keyof ThemeRecord] = colour;
      taken += 1;
    }
  }
  return taken > 0 ? theme : undefined;
}

function readKeybindings(
  value: unknown,
  current: SettingsDocument['keybindings'],
  rejected: string[],
): SettingsDocument['keybindings'] | undefined {
  if (!isPlainObject(value)) {
    rejected.push('keybindings: not an object of chords');
    return undefined;
  }
  const bindings = { ...current };
  let taken = 0;
  for (const [action, chord] of Object.entries(value)) {
    if (!isActionId(action)) rejected.push(`keybindings.${action}: not an action`);
    else if (typeof chord !== 'string' || normalizeChord(chord) === '')
      rejected.push(`keybindings.${action}: not a key chord`);
    else {
      bindings[action] = normalizeChord(chord);
      taken += 1;
    }
  }
  return taken > 0 ? bindings : undefined;
}

/** The text shown after an import. */
export function importSummary(result: SettingsImport): string {
  const count = Object.keys(result.patch).length;
  const taken = `Imported ${count} setting${count === 1 ? '' : 's'}.`;
  return result.rejected.length === 0
    ? taken
    : `${taken} Not imported: ${result.rejected.join('; ')}.`;
}
