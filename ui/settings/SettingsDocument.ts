// The settings document: one JSON object holding every setting of the interface. It is stored
// whole as settings.json; keys a stored document holds beyond these are carried along
// unchanged and written back.
import type { Keybindings } from '../common/keybindings/keybindings';
import type { ThemeRecord } from './themes';

export type Appearance = 'dark' | 'light';
export type CursorStyle = 'block' | 'underline' | 'bar';
export type AiProvider = 'anthropic' | 'openai' | 'granite' | 'ollama';
export type AiPanelPosition = 'left' | 'right' | 'bottom';
export type AiContextBudget = 'compact' | 'balanced' | 'generous';
export type AttachContextMode = 'ask' | 'always' | 'never';
export type TabStyle = 'browser' | 'classic' | 'pill';
export type TabBarPosition = 'top' | 'left';

export interface SettingsDocument {
  /** A built-in theme id or `custom`; any other text shows the Pendra theme. */
  theme: string;
  /** The user's own theme, used when `theme` is `custom`; its name is always "Custom". */
  customTheme: ThemeRecord;
  appearance: Appearance;
  /** The terminal's font-family list. */
  fontFamily: string;
  /** Terminal font size in pixels. */
  fontSize: number;
  /** Carried only. */
  fontWeight: string;
  /** Opacity of the main window's content. */
  opacity: number;
  cursorStyle: CursorStyle;
  cursorBlink: boolean;
  /** Terminal scrollback in lines (the terminal applies 1000 to 100000). */
  scrollbackLines: number;
  /** Space around the terminal grid in pixels. */
  padding: number;
  /** Carried only. */
  tabTitle: string;
  aiProvider: AiProvider;
  /** A model id of AI_MODELS, or a local model's name. */
  aiModel: string;
  /** The AI key while it is not kept in the sealed key file. */
  aiApiKey: string;
  /** Project id, required by the `granite` provider. */
  aiProjectId: string;
  /** Terminal lines sent as AI context. */
  aiContextLines: number;
  aiPanelPosition: AiPanelPosition;
  /** AI panel width (side positions) or height (bottom) in pixels. */
  aiPanelSize: number;
  localAiOnly: boolean;
  allowCloudAiContext: boolean;
  storeCommandHistory: boolean;
  commandHistoryLimit: number;
  enableCommandHelp: boolean;
  enableAiHistorySearch: boolean;
  aiAutoSuggestions: boolean;
  /** Names of configured MCP servers used as context sources. */
  aiContextServers: string[];
  aiContextBudget: AiContextBudget;
  sessionHandoffOnClose: boolean;
  rememberProjects: boolean;
  /** Retention of project memory in whole days. */
  projectMemoryDays: number;
  attachContextToCliAgents: AttachContextMode;
  detectRunnableCommands: boolean;
  experimentalMarkdownStyling: boolean;
  tabStyle: TabStyle;
  tabBarPosition: TabBarPosition;
  /** Dimming of unfocused panes: 0, 0.22 or 0.4. */
  inactivePaneDim: number;
  steadyTabs: boolean;
  /** Width of the side tab bar in pixels. */
  sidebarWidth: number;
  /** Carried only. */
  orchestrationStyle: string;
  agentNotifications: boolean;
  notificationPermissionPromptDismissed: boolean;
  agentSuggestionsDismissed: boolean;
  secureKeyboardEntry: boolean;
  /** Seconds after which a command counts as long (given to new terminal sessions). */
  commandDurationThreshold: number;
  encryptCommandHistory: boolean;
  encryptChatHistory: boolean;
  encryptAgentTranscripts: boolean;
  /** Keep the AI key in the sealed key file rather than in `aiApiKey`. */
  apiKeyInKeychain: boolean;
  /** One chord text per action of the keybinding table. */
  keybindings: Keybindings;
}

/** The settings a patch may change; a patched `customTheme` or `keybindings` must be whole. */
export type SettingsPatch = Partial<SettingsDocument>;

export interface NumberRange {
  readonly min: number;
  readonly max: number;
  /** The step the settings window offers, when it offers one. */
  readonly step?: number;
}

/** The ranges the interface offers for its numeric settings. */
export const SETTING_RANGES = {
  fontSize: { min: 10, max: 24, step: 1 },
  opacity: { min: 0.5, max: 1 },
  scrollbackLines: { min: 1000, max: 50000, step: 1000 },
  padding: { min: 0, max: 24 },
  aiContextLines: { min: 10, max: 200, step: 10 },
  commandHistoryLimit: { min: 25, max: 500, step: 25 },
  projectMemoryDays: { min: 1, max: 365, step: 1 },
  sidebarWidth: { min: 140, max: 420 },
} as const satisfies Readonly<Record<string, NumberRange>>;

export function clampToRange(value: number, range: NumberRange): number {
  return Math.min(range.max, Math.max(range.min, value));
}
