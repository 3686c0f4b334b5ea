// The default settings document and how a stored document becomes a whole one.
import {
  DEFAULT_KEYBINDINGS,
  isActionId,
  mergeKeybindings,
} from '../common/keybindings/keybindings';
import type { SettingsDocument } from './SettingsDocument';
import { DEFAULT_CUSTOM_THEME, THEME_COLOR_KEYS, type ThemeRecord } from './themes';

/** Every key of the document with its default, in the order settings.json writes them. */
export const DEFAULT_SETTINGS: Readonly<SettingsDocument> = Object.freeze({
  theme: 'pendra',
  customTheme: DEFAULT_CUSTOM_THEME,
  appearance: 'dark',
  fontFamily: "'JetBrains Mono', 'JetBrains Mono Variable', 'Menlo', monospace",
  fontSize: 14,
  fontWeight: 'normal',
  opacity: 1,
  cursorStyle: 'block',
  cursorBlink: true,
  scrollbackLines: 10000,
  padding: 8,
  tabTitle: 'Terminal',
  aiProvider: 'anthropic',
  aiModel: 'claude-sonnet-4-6-20260311',
  aiApiKey: '',
  aiProjectId: '',
  aiContextLines: 50,
  aiPanelPosition: 'right',
  aiPanelSize: 380,
  localAiOnly: false,
  allowCloudAiContext: true,
  storeCommandHistory: true,
  commandHistoryLimit: 200,
  enableCommandHelp: true,
  enableAiHistorySearch: true,
  aiAutoSuggestions: true,
  aiContextServers: Object.freeze<string[]>([]) as string[],
  aiContextBudget: 'balanced',
  sessionHandoffOnClose: false,
  rememberProjects: false,
  projectMemoryDays: 30,
  attachContextToCliAgents: 'ask',
  detectRunnableCommands: true,
  experimentalMarkdownStyling: false,
  tabStyle: 'browser',
  tabBarPosition: 'top',
  inactivePaneDim: 0.22,
  steadyTabs: false,
  sidebarWidth: 180,
  orchestrationStyle: 'terminal',
  agentNotifications: true,
  notificationPermissionPromptDismissed: false,
  agentSuggestionsDismissed: false,
  secureKeyboardEntry: false,
  commandDurationThreshold: 2,
  encryptCommandHistory: true,
  encryptChatHistory: true,
  encryptAgentTranscripts: true,
  apiKeyInKeychain: true,
  keybindings: DEFAULT_KEYBINDINGS,
});

/** A fresh copy of the defaults, with fresh copies of its objects and lists. */
export function getDefaultSettings(): SettingsDocument {
  return {
    ...DEFAULT_SETTINGS,
    customTheme: { ...DEFAULT_CUSTOM_THEME },
    aiContextServers: [],
    keybindings: { ...DEFAULT_KEYBINDINGS },
  };
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The custom theme with the given fields over the default one, always named "Custom". */
export function customThemeFrom(stored: unknown): ThemeRecord {
  return { ...DEFAULT_CUSTOM_THEME, ...(isPlainObject(stored) ? stored : {}), name: 'Custom' };
}

/** The kinds of value the document's keys hold, named as a diagnostic names them. */
export type SettingKind = 'a text' | 'a number' | 'true or false' | 'a list of texts' | 'an object';

/**
 * A stored value that is not used because it has the wrong type: the key's default (or the
 * default entry) applies instead, and the value is kept to be written back unchanged.
 */
export interface IgnoredSetting {
  key: keyof SettingsDocument;
  /** For a value inside `customTheme` or `keybindings`: its field or action. */
  entry?: string;
  value: unknown;
  expected: SettingKind;
}

/** A document read from a stored object, and the stored values it had to leave out. */
export interface ReadSettings {
  document: SettingsDocument;
  ignored: IgnoredSetting[];
}

/** "fontSize", or "keybindings.new_tab" for an entry. */
export function ignoredSettingName(ignored: IgnoredSetting): string {
  return ignored.entry === undefined ? ignored.key : `${ignored.key}.${ignored.entry}`;
}

function kindOfDefault(value: unknown): SettingKind {
  if (Array.isArray(value)) return 'a list of texts';
  if (typeof value === 'string') return 'a text';
  if (typeof value === 'number') return 'a number';
  if (typeof value === 'boolean') return 'true or false';
  return 'an object';
}

function hasKind(value: unknown, kind: SettingKind): boolean {
  switch (kind) {
    case 'a text':
      return typeof value === 'string';
    case 'a number':
      return typeof value === 'number' && Number.isFinite(value);
    case 'true or false':
      return typeof value === 'boolean';
    case 'a list of texts':
      return Array.isArray(value) && value.every((item) => typeof item === 'string');
    case 'an object':
      return isPlainObject(value);
  }
}

const hasOwn = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

/**
 * A whole document from a stored object: the defaults with every stored key laid over them
 * (unknown keys are carried after the known ones), the custom theme completed from the default
 * one, and the keybindings merged over the defaults. A known key whose stored value has the
 * wrong type keeps its default, and so does a custom-theme colour or a keybinding that is not
 * text: settings.json is also written by hand, and one such value must not stop a window.
 */
export function readSettingsDocument(stored: Record<string, unknown>): ReadSettings {
  const defaults = getDefaultSettings();
  const document = { ...defaults, ...stored } as Record<string, unknown>;
  const ignored: IgnoredSetting[] = [];
  for (const key of Object.keys(defaults) as (keyof SettingsDocument)[]) {
    if (!hasOwn(stored, key)) continue;
    const expected = kindOfDefault(defaults[key]);
    if (hasKind(stored[key], expected)) continue;
    ignored.push({ key, value: stored[key], expected });
    document[key] = defaults[key];
  }

  const theme = isPlainObject(stored.customTheme) ? { ...stored.customTheme } : undefined;
  for (const field of THEME_COLOR_KEYS) {
    if (theme === undefined || !hasOwn(theme, field) || typeof theme[field] === 'string') continue;
    ignored.push({ key: 'customTheme', entry: field, value: theme[field], expected: 'a text' });
    delete theme[field];
  }
  document.customTheme = customThemeFrom(theme);

  const bindings = isPlainObject(stored.keybindings) ? stored.keybindings : undefined;
  for (const [action, chord] of Object.entries(bindings ?? {})) {
    if (!isActionId(action) || typeof chord === 'string') continue;
    ignored.push({ key: 'keybindings', entry: action, value: chord, expected: 'a text' });
  }
  document.keybindings = mergeKeybindings(bindings);
  return { document: document as unknown as SettingsDocument, ignored };
}

/**
 * The document as it is to be stored: values left out for their type go back where they were
 * written, so saving a change elsewhere leaves them as the user wrote them.
 */
export function storedForm(
  document: SettingsDocument,
  ignored: readonly IgnoredSetting[],
): Record<string, unknown> {
  const stored: Record<string, unknown> = { ...document };
  for (const { key, entry, value } of ignored) {
    const current = stored[key];
    if (entry === undefined) stored[key] = value;
    else if (isPlainObject(current)) stored[key] = { ...current, [entry]: value };
  }
  return stored;
}

/**
 * The object held in settings.json text. A leading byte order mark (left by some editors) is
 * skipped; anything but a JSON object is refused with an error.
 */
export function parseStoredDocument(text: unknown): Record<string, unknown> {
  if (typeof text !== 'string') throw new Error('settings.json did not arrive as text');
  const parsed: unknown = JSON.parse(text.startsWith('\uFEFF') ? text.slice(1) : text);
  if (!isPlainObject(parsed)) throw new Error('settings.json does not hold a JSON object');
  return parsed;
}
