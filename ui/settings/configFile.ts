// The user's configuration file (`config` in the pendra configuration folder): plain
// `key = value` lines that override settings whenever the store reads its files.
//
// Format: lines split at line feeds (a carriage return before one dropped) and trimmed; empty
// lines and lines starting with "#" are skipped; a line is split at its first "=" (a line
// without one is skipped) into a trimmed key and a trimmed value. No quoting, escaping or
// sections; a "#" after the "=" belongs to the value; keys are compared exactly. A later valid
// line wins over an earlier one for the same key; an invalid line leaves an earlier value in
// force. `keybind.<action>` lines rebind an action of the keybinding table; `updater.` keys
// belong to the native updater and are ignored here, as is every other unknown key.
import { isActionId, normalizeChord, type Keybindings } from '../common/keybindings/keybindings';
import {
  SETTING_RANGES,
  clampToRange,
  type NumberRange,
  type SettingsDocument,
  type SettingsPatch,
} from './SettingsDocument';
import { customThemeFrom } from './defaults';

export interface ConfigOverrides {
  settings: SettingsPatch;
  keybindings: Partial<Keybindings>;
}

const KEYBIND_PREFIX = 'keybind.';

/**
 * A decimal number (sign, fraction and exponent allowed) read from the whole value; an empty
 * value reads as 0; any other text is not a number.
 */
export function readConfigNumber(value: string): number | undefined {
  if (value === '') return 0;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(value)) return undefined;
  return Number(value);
}

type Conversion = (value: string) => unknown;

function oneOf<T extends string>(...allowed: T[]): Conversion {
  return (value) => (allowed.includes(value as T) ? value : undefined);
}

// Trueness written only one way: `true` exactly for "true", `false` exactly for "false".
const onlyTrue: Conversion = (value) => value === 'true';
const unlessFalse: Conversion = (value) => value !== 'false';

// A number for a setting whose range does not hold 0, so 0 (also an empty value) means "not
// given"; anything else is clamped to what the interface offers, so a font size of 1000 from a
// typing slip cannot break the renderer.
function nonZeroNumber(range: NumberRange): Conversion {
  return (value) => {
    const number = readConfigNumber(value);
    if (number === undefined || number === 0) return undefined;
    return clampToRange(number, range);
  };
}

// Padding may be 0 (the grid against the edge), so only an empty value means "not given".
const paddingNumber: Conversion = (value) => {
  const number = value === '' ? undefined : readConfigNumber(value);
  return number === undefined ? undefined : clampToRange(number, SETTING_RANGES.padding);
};

const CONVERSIONS: Readonly<Record<string, readonly [keyof SettingsDocument, Conversion]>> = {
  theme: ['theme', (value) => value],
  'font-family': ['fontFamily', (value) => value],
  'ai-project-id': ['aiProjectId', (value) => value],
  'font-size': ['fontSize', nonZeroNumber(SETTING_RANGES.fontSize)],
  padding: ['padding', paddingNumber],
  opacity: ['opacity', nonZeroNumber(SETTING_RANGES.opacity)],
  'command-history-limit': [
    'commandHistoryLimit',
    nonZeroNumber(SETTING_RANGES.commandHistoryLimit),
  ],
  'sidebar-width': [
    'sidebarWidth',
    (value) => {
      const number = readConfigNumber(value);
      return number !== undefined && Number.isFinite(number)
        ? clampToRange(number, SETTING_RANGES.sidebarWidth)
        : undefined;
    },
  ],
  'project-memory-days': [
    'projectMemoryDays',
    (value) => {
      const number = readConfigNumber(value);
      if (number === undefined || !Number.isFinite(number) || number <= 0) return undefined;
      // Halves round upward; a fraction of a day below one half still keeps one day.
      return clampToRange(Math.floor(number + 0.5), SETTING_RANGES.projectMemoryDays);
    },
  ],
  'cursor-style': ['cursorStyle', oneOf('block', 'underline', 'bar')],
  'ai-panel-position': ['aiPanelPosition', oneOf('left', 'right', 'bottom')],
  'ai-context-budget': ['aiContextBudget', oneOf('compact', 'balanced', 'generous')],
  'attach-context-to-cli-agents': ['attachContextToCliAgents', oneOf('ask', 'always', 'never')],
  'ai-context-servers': [
    'aiContextServers',
    (value) =>
      value
        .split(',')
        .map((item) => item.trim())
        .filter((item) => item !== ''),
  ],
  'local-ai-only': ['localAiOnly', onlyTrue],
  'session-handoff-on-close': ['sessionHandoffOnClose', onlyTrue],
  'remember-projects': ['rememberProjects', onlyTrue],
  'experimental-markdown-styling': ['experimentalMarkdownStyling', onlyTrue],
  'allow-cloud-ai-context': ['allowCloudAiContext', unlessFalse],
  'store-command-history': ['storeCommandHistory', unlessFalse],
  'enable-command-help': ['enableCommandHelp', unlessFalse],
  'enable-ai-history-search': ['enableAiHistorySearch', unlessFalse],
  'ai-auto-suggestions': ['aiAutoSuggestions', unlessFalse],
  'detect-runnable-commands': ['detectRunnableCommands', unlessFalse],
  'encrypt-command-history': ['encryptCommandHistory', unlessFalse],
  'encrypt-chat-history': ['encryptChatHistory', unlessFalse],
  'encrypt-agent-transcripts': ['encryptAgentTranscripts', unlessFalse],
  'api-key-in-keychain': ['apiKeyInKeychain', unlessFalse],
};

/** The setting and keybinding overrides a configuration file's text gives. */
export function parseConfigFile(text: string): ConfigOverrides {
  const settings: Record<string, unknown> = {};
  const keybindings: Partial<Keybindings> = {};
  for (const rawLine of text.split('\n')) {
    // Trimming also drops the carriage return of a CR LF line end.
    const line = rawLine.trim();
    if (line === '' || line.startsWith('#')) continue;
    const equals = line.indexOf('=');
    if (equals < 0) continue;
    const key = line.slice(0, equals).trim();
    const value = line.slice(equals + 1).trim();

    if (key.startsWith(KEYBIND_PREFIX)) {
      const action = key.slice(KEYBIND_PREFIX.length);
      // An empty value unbinds the action: a line here may do what a settings value cannot.
      if (isActionId(action)) keybindings[action] = normalizeChord(value);
      continue;
    }
    if (!Object.prototype.hasOwnProperty.call(CONVERSIONS, key)) continue;
    const [setting, convert] = CONVERSIONS[key] as readonly [keyof SettingsDocument, Conversion];
    const converted = convert(value);
    if (converted !== undefined) settings[setting] = converted;
  }
  return { settings: settings as SettingsPatch, keybindings };
}

/** The document with the overrides laid over it; the custom theme stays named "Custom". */
export function applyConfigOverrides(
  document: SettingsDocument,
  overrides: ConfigOverrides,
): SettingsDocument {
  return {
    ...document,
    ...overrides.settings,
    customTheme: customThemeFrom(document.customTheme),
    keybindings: { ...document.keybindings, ...overrides.keybindings },
  };
}
