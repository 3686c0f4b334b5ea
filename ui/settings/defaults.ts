// The default settings document and how a stored document becomes a whole one.
import { DEFAULT_KEYBINDINGS, mergeKeybindings } from '../common/keybindings/keybindings';
import type { SettingsDocument } from './SettingsDocument';
import { DEFAULT_CUSTOM_THEME, type ThemeRecord } from './themes';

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

/**
 * A whole document from a stored object: the defaults with every stored key laid over them (a
 * stored value wins whatever its type, and unknown keys are carried after the known ones), the
 * custom theme completed from the default one, and the keybindings merged over the defaults.
 */
export function buildSettingsDocument(stored: Record<string, unknown>): SettingsDocument {
  const document = { ...getDefaultSettings(), ...stored } as SettingsDocument;
  document.customTheme = customThemeFrom(stored.customTheme);
  document.keybindings = mergeKeybindings(stored.keybindings);
  return document;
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
