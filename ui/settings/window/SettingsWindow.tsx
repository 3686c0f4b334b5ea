// The settings window's view (the page `index.html#settings`): a header, the tab strip, the
// shown tab (only its sections exist: General, Graphics, AI Tools, Account) and a footer. Every control writes its key at once through the settings store,
// which saves the document and tells the other windows; nothing needs a Save button.
import { Check, Moon, Sun, X } from 'lucide-react';
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { invoke } from '../../bridge/commands';
import { closeWindow, startDragging } from '../../bridge/shellCommands';
import { logDiagnostic } from '../../common/diagnostics/logDiagnostic';
import { IS_MAC_PLATFORM } from '../../common/keybindings/keybindings';
import { formatKeybinding } from '../../common/keybindings/keybindingDisplay';
import { requestWelcomeGuide } from '../../common/onboarding/onboardingFlag';
import { Button } from '../../common/ui/Button';
import { refreshKeychainApiKeyPresence, subscribeKeychainApiKeyBroadcast } from '../apiKeyPresence';
import { SEALED_STORAGE_NOTE, pageSealedStorage } from '../sealedStorage';
import type { SettingsDocument, SettingsPatch } from '../SettingsDocument';
import { SETTING_RANGES } from '../SettingsDocument';
import {
  getDefaultSettings,
  getSettings,
  loadSettings,
  onSettingsChange,
  replaceSettings,
  subscribeSettingsBroadcast,
  updateSettings,
} from '../settingsStore';
import {
  exportedSettingsText,
  importSummary,
  readSettingsImport,
  SETTINGS_EXPORT_FILE_NAME,
} from '../settingsTransfer';
import {
  BUILT_IN_THEME_IDS,
  BUILT_IN_THEMES,
  CUSTOM_THEME_ID,
  DEFAULT_CUSTOM_THEME,
  isThemeColor,
  resolveTheme,
  THEME_COLOR_KEYS,
  type ThemeColorKey,
  type ThemeRecord,
} from '../themes';
import { Code, downloadText, Section, SETTINGS_FLUSH_EVENT, SwitchRow } from './controls';
import { ContextSourcesSection } from './ContextSourcesSection';
import { ProjectMemorySection } from './ProjectMemorySection';
import { DiagnosticsSection } from './DiagnosticsSection';
import { FontFamilyPicker } from './FontFamilyPicker';
import { AiToolsTab } from './AiToolsTab';
import { GraphicsTab } from './GraphicsTab';
import { UpdatesSection } from './UpdatesSection';
import { RemoteAccessPanel } from '../../remote/RemoteAccessPanel';
import { AccountPanel } from '../../account/AccountPanel';
import { cn } from '../../common/lib/cn';

const storage = () => (typeof localStorage === 'undefined' ? undefined : localStorage);

const COLOR_LABELS: Record<ThemeColorKey, string> = {
  background: 'Background',
  foreground: 'Foreground',
  cursor: 'Cursor',
  selectionBg: 'Selection',
  titleBar: 'Title Bar',
  titleBarText: 'Title Text',
  tabActive: 'Tab Active',
  tabInactive: 'Tab Inactive',
  tabHover: 'Tab Hover',
  black: 'ANSI Black',
  red: 'ANSI Red',
  green: 'ANSI Green',
  yellow: 'ANSI Yellow',
  blue: 'ANSI Blue',
  magenta: 'ANSI Magenta',
  cyan: 'ANSI Cyan',
  white: 'ANSI White',
  brightBlack: 'Bright Black',
  brightRed: 'Bright Red',
  brightGreen: 'Bright Green',
  brightYellow: 'Bright Yellow',
  brightBlue: 'Bright Blue',
  brightMagenta: 'Bright Magenta',
  brightCyan: 'Bright Cyan',
  brightWhite: 'Bright White',
};

const QUICK_START = [
  ['new_tab', 'New tab'],
  ['new_window', 'New window'],
  ['search', 'Search scrollback'],
  ['go_to_file', 'Go to file'],
  ['toggle_file_tree', 'Toggle file tree'],
  ['quick_settings', 'Quick settings'],
  ['toggle_ai', 'Open AI panel'],
  ['split_vertical', 'Split pane'],
  ['toggle_settings', 'Open settings'],
] as const;

const write = (patch: SettingsPatch) => updateSettings(patch);

const SETTINGS_TABS = ['General', 'Graphics', 'AI Tools', 'Account'] as const;
type SettingsTab = (typeof SETTINGS_TABS)[number];

export function SettingsWindow() {
  const [document_, setDocument] = useState<SettingsDocument>();
  const [tab, setTab] = useState<SettingsTab>('General');
  useEffect(() => {
    let live = true;
    void loadSettings()
      .catch((error: unknown) =>
        logDiagnostic('error', 'settings', 'Loading settings failed', error),
      )
      .then(() => {
        if (!live) return;
        setDocument({ ...getSettings() });
        void refreshKeychainApiKeyPresence();
      });
    const stopChanges = onSettingsChange((next) => setDocument({ ...next }));
    const stopKey = subscribeKeychainApiKeyBroadcast();
    const stopBroadcast = subscribeSettingsBroadcast();
    return () => {
      live = false;
      stopChanges();
      stopKey();
      stopBroadcast();
    };
  }, []);

  const appearance = document_?.appearance;
  useEffect(() => {
    if (appearance !== undefined)
      document.documentElement.classList.toggle('dark', appearance !== 'light');
  }, [appearance]);

  if (document_ === undefined) return null;
  const settings = document_;
  const dark = settings.appearance !== 'light';

  const close = () => {
    document.dispatchEvent(new Event(SETTINGS_FLUSH_EVENT));
    queueMicrotask(() => {
      Promise.resolve()
        .then(() => invoke('close_settings_window'))
        .catch(() =>
          // Without the native settings window this page runs in a window of its own making.
          closeWindow().catch((error: unknown) =>
            logDiagnostic('warn', 'settings', 'Closing the settings window failed', error),
          ),
        );
    });
  };

  return (
    <div
      className="flex h-full flex-col bg-background text-foreground"
      data-testid="settings-window"
    >
      <div
        className="shrink-0"
        style={{ height: IS_MAC_PLATFORM ? 40 : 32 }}
        onMouseDown={(event) => {
          if (event.button !== 0) return;
          event.preventDefault();
          startDragging().catch(() => {});
        }}
      />
      <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-6">
        <header className="flex items-start justify-between gap-4 pb-4">
          <div>
            <h1 className="text-lg font-semibold">Settings</h1>
            <p className="text-sm text-muted-foreground">Customize your terminal experience.</p>
          </div>
          <div className="flex gap-2">
            <Button
              variant="outline"
              size="sm"
              onClick={() => write({ appearance: dark ? 'light' : 'dark' })}
            >
              {dark ? <Moon /> : <Sun />}
              {dark ? 'Dark' : 'Light'}
            </Button>
            <Button variant="ghost" size="icon-sm" aria-label="Close settings" onClick={close}>
              <X />
            </Button>
          </div>
        </header>
        <div
          role="tablist"
          className="grid rounded-md bg-muted p-1 text-sm"
          style={{ gridTemplateColumns: `repeat(${SETTINGS_TABS.length}, minmax(0, 1fr))` }}
        >
          {SETTINGS_TABS.map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={tab === name}
              className={cn('rounded py-1', tab === name && 'bg-background')}
              onClick={() => setTab(name)}
            >
              {name}
            </button>
          ))}
        </div>
        {tab === 'General' && <GeneralTab settings={settings} />}
        {tab === 'Graphics' && <GraphicsTab settings={settings} />}
        {tab === 'AI Tools' && <AiToolsTab settings={settings} />}
        {tab === 'Account' && <AccountTab settings={settings} />}
        <p className="pt-4 text-center text-xs text-muted-foreground">
          Settings are saved automatically
        </p>
      </div>
    </div>
  );
}

/** The reason the sealing key cannot be had, or null while it can (or is still being asked). */
function useSealingKeyProblem(): string | null {
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    pageSealedStorage()
      .getStorageKey()
      .then(
        () => live && setProblem(null),
        (error: unknown) =>
          live && setProblem(error instanceof Error ? error.message : String(error)),
      );
    return () => {
      live = false;
    };
  }, []);
  return problem;
}

/**
 * Without its key (no secret service running, or its keyring locked, on a first start) nothing
 * sealed is stored: the log said so, the user did not know their history was not kept.
 */
function SealingKeyNotice() {
  const problem = useSealingKeyProblem();
  if (problem === null) return null;
  return (
    <p role="status" data-testid="sealing-key-notice" className="text-xs text-amber-500">
      {SEALING_KEY_MISSING_NOTE} ({problem})
    </p>
  );
}

export const SEALING_KEY_MISSING_NOTE =
  "The sealing key cannot be had now, so the command history, AI chat history and agent transcripts whose encryption is on are not kept. Start or unlock your desktop's secret service and restart pendra to keep them.";

function GeneralTab({ settings }: { settings: SettingsDocument }) {
  return (
    <div role="tabpanel">
      <ThemeSection settings={settings} />
      <Section label="Font">
        {/* Not a label: a label passes every click inside it on to the picker's trigger, which
            opened the list again right after a pick. */}
        <div className="flex flex-col gap-1 text-sm">
          Family
          <FontFamilyPicker
            value={settings.fontFamily}
            onChange={(fontFamily) => write({ fontFamily })}
          />
        </div>
        <label className="flex items-center gap-3 text-sm">
          Size
          <input
            type="range"
            data-testid="font-size-slider"
            className="flex-1"
            min={SETTING_RANGES.fontSize.min}
            max={SETTING_RANGES.fontSize.max}
            step={1}
            value={settings.fontSize}
            onChange={(event) => write({ fontSize: Number(event.target.value) })}
          />
          <span className="w-12 text-right tabular-nums">{settings.fontSize}px</span>
        </label>
      </Section>
      <TransferSection settings={settings} />
      <QuickStartSection />
      <Section label="Agent Notifications">
        <SwitchRow
          title="Notify when an agent needs input"
          line="Fires a system notification when an agent stalls waiting on input or finishes (unless you're already viewing it)."
          checked={settings.agentNotifications}
          onChange={(agentNotifications) => write({ agentNotifications })}
        />
        <div className="flex gap-2">
          <Button
            variant="outline"
            size="sm"
            onClick={() =>
              Promise.resolve()
                .then(() => invoke('notify_user', { title: 'pendra', body: 'Test notification' }))
                .catch((error: unknown) => console.warn('test notification failed', error))
            }
          >
            Send test notification
          </Button>
          <Button
            variant="outline"
            size="sm"
            onClick={() =>
              Promise.resolve()
                .then(() => invoke('open_notification_settings'))
                .catch((error: unknown) => console.warn('open notification settings failed', error))
            }
          >
            Open system notification settings
          </Button>
        </div>
        <p className="text-xs text-muted-foreground">
          If the test doesn&apos;t appear, pendra needs notification permission in your OS settings.
        </p>
        <SwitchRow
          title="Show permission banner in orchestration view"
          line="Off after you click Dismiss on the banner. Toggle back on to surface it again."
          checked={!settings.notificationPermissionPromptDismissed}
          onChange={(on) => write({ notificationPermissionPromptDismissed: !on })}
        />
      </Section>
      <Section label="Agent Suggestions">
        <SwitchRow
          title={
            <>
              Suggest running as agent when typing <Code>claude</Code> <Code>codex</Code>{' '}
              <Code>aider</Code>
            </>
          }
          line="Shows a prompt before the command runs, offering to spawn it in an isolated worktree instead."
          checked={!settings.agentSuggestionsDismissed}
          onChange={(on) => write({ agentSuggestionsDismissed: !on })}
        />
      </Section>
      <Section label="Privacy">
        {IS_MAC_PLATFORM && (
          <SwitchRow
            title="Secure Keyboard Entry"
            line="Prevents other apps from observing keystrokes typed in pendra. macOS automatically suspends the lock while pendra is in the background."
            checked={settings.secureKeyboardEntry}
            onChange={(secureKeyboardEntry) => write({ secureKeyboardEntry })}
          />
        )}
        <p className="text-xs text-muted-foreground">{SEALED_STORAGE_NOTE}</p>
        <SealingKeyNotice />
        <SwitchRow
          title="Encrypt command history"
          checked={settings.encryptCommandHistory}
          onChange={(encryptCommandHistory) => write({ encryptCommandHistory })}
        />
        <SwitchRow
          title="Encrypt AI chat history"
          checked={settings.encryptChatHistory}
          onChange={(encryptChatHistory) => write({ encryptChatHistory })}
        />
        <SwitchRow
          title="Encrypt agent transcripts"
          checked={settings.encryptAgentTranscripts}
          onChange={(encryptAgentTranscripts) => write({ encryptAgentTranscripts })}
        />
      </Section>
      <Section label="Shell">
        <DurationField value={settings.commandDurationThreshold} />
      </Section>
      <Section label="Updates">
        <UpdatesSection />
      </Section>
      <Section label="Diagnostics">
        <DiagnosticsSection />
      </Section>
    </div>
  );
}

/** The sources the AI and agents draw on, the account and remote access. */
function AccountTab({ settings }: { settings: SettingsDocument }) {
  return (
    <div role="tabpanel">
      <ContextSourcesSection settings={settings} />
      <Section label="Project Memory">
        <ProjectMemorySection settings={settings} />
      </Section>
      <AccountPanel />
      <Section label="Remote Access">
        <RemoteAccessPanel />
      </Section>
    </div>
  );
}

function ThemeSwatch({
  id,
  theme,
  selected,
}: {
  id: string;
  theme: ThemeRecord;
  selected: boolean;
}) {
  return (
    <button
      type="button"
      data-theme-id={id}
      aria-pressed={selected}
      onClick={() => write({ theme: id })}
      className="relative flex flex-col gap-2 rounded-lg border p-3 text-left text-sm"
      style={{
        background: theme.background,
        color: theme.foreground,
        borderColor: selected ? theme.cyan : 'transparent',
        boxShadow: selected ? `0 0 0 2px ${theme.cyan}55` : undefined,
      }}
    >
      <span className="flex gap-1">
        {(['red', 'green', 'yellow', 'blue', 'magenta', 'cyan'] as const).map((key) => (
          <span key={key} className="size-2.5 rounded-full" style={{ background: theme[key] }} />
        ))}
      </span>
      <span className="flex items-center gap-1">
        {theme.name}
        {id === 'okabe-ito-dark' && (
          <span
            className="rounded px-1 text-[10px] opacity-80 ring-1 ring-current"
            title="Uses a Color Universal Design / Okabe-Ito inspired palette for better colorblind accessibility."
            aria-label="Colorblind-friendly theme"
          >
            CUD
          </span>
        )}
      </span>
      {selected && (
        <Check className="absolute top-2 right-2 size-4" style={{ color: theme.cyan }} />
      )}
    </button>
  );
}

function ThemeSection({ settings }: { settings: SettingsDocument }) {
  const custom = resolveTheme(CUSTOM_THEME_ID, settings.customTheme);
  return (
    <Section label="Theme">
      <div className="grid grid-cols-2 gap-2">
        {BUILT_IN_THEME_IDS.map((id) => (
          <ThemeSwatch
            key={id}
            id={id}
            theme={BUILT_IN_THEMES[id]}
            selected={settings.theme === id}
          />
        ))}
        <ThemeSwatch
          id={CUSTOM_THEME_ID}
          theme={custom}
          selected={settings.theme === CUSTOM_THEME_ID}
        />
      </div>
      {settings.theme === CUSTOM_THEME_ID && <CustomPaletteEditor custom={custom} />}
    </Section>
  );
}

function CustomPaletteEditor({ custom }: { custom: ThemeRecord }) {
  const writeColor = (field: ThemeColorKey, text: string) => {
    const color = text.trim();
    if (!isThemeColor(color)) return;
    write({ customTheme: { ...custom, [field]: color, name: 'Custom' } });
  };
  return (
    <div
      className="flex flex-col gap-2 rounded-lg border border-border p-3"
      data-testid="custom-palette"
    >
      <div className="flex items-start justify-between">
        <div>
          <div className="text-sm font-medium">Custom Palette</div>
          <div className="text-xs text-muted-foreground">
            Tune the UI chrome and ANSI terminal colors.
          </div>
        </div>
        <Button
          variant="outline"
          size="sm"
          onClick={() => write({ customTheme: { ...DEFAULT_CUSTOM_THEME } })}
        >
          Reset
        </Button>
      </div>
      <div className="grid grid-cols-2 gap-2">
        {THEME_COLOR_KEYS.map((field) => (
          <ColorField key={field} field={field} value={custom[field]} onWrite={writeColor} />
        ))}
      </div>
    </div>
  );
}

function ColorField({
  field,
  value,
  onWrite,
}: {
  field: ThemeColorKey;
  value: string;
  onWrite(field: ThemeColorKey, text: string): void;
}) {
  // The typed text stays as typed until it is a colour (then it is written) or the value changes.
  const [text, setText] = useState(value);
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setText(value);
  }
  return (
    <label className="flex flex-col gap-1 text-xs">
      {COLOR_LABELS[field]}
      <span className="flex gap-1">
        <input
          className="h-7 min-w-0 flex-1 rounded border border-input bg-transparent px-1 font-mono"
          placeholder="#000000"
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            onWrite(field, event.target.value);
          }}
        />
        <input
          type="color"
          className="h-7 w-8"
          value={isThemeColor(text.trim()) ? text.trim() : '#000000'}
          onChange={(event) => onWrite(field, event.target.value)}
        />
      </span>
    </label>
  );
}

function TransferSection({ settings }: { settings: SettingsDocument }) {
  const chooser = useRef<HTMLInputElement>(null);
  const [guideLabel, setGuideLabel] = useState('Show Welcome Guide');
  const [importLine, setImportLine] = useState('');

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    try {
      if (file === undefined) return;
      const result = readSettingsImport(JSON.parse(await file.text()), getSettings());
      if (Object.keys(result.patch).length > 0) updateSettings(result.patch);
      setImportLine(importSummary(result));
    } catch (error) {
      console.warn('Failed to import settings:', error);
      setImportLine(`Nothing imported: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      // The same file can be chosen again.
      input.value = '';
    }
  };

  return (
    <Section label="Settings">
      <div className="flex flex-wrap gap-2">
        <Button
          variant="outline"
          size="sm"
          onClick={() => downloadText(SETTINGS_EXPORT_FILE_NAME, exportedSettingsText(settings))}
        >
          Export
        </Button>
        <Button variant="outline" size="sm" onClick={() => chooser.current?.click()}>
          Import
        </Button>
        <input
          ref={chooser}
          type="file"
          accept="application/json"
          data-testid="settings-import"
          className="hidden"
          onChange={(event) => void onFile(event)}
        />
        <Button
          variant="outline"
          size="sm"
          onClick={() => replaceSettings({ ...getDefaultSettings() } as Record<string, unknown>)}
        >
          Reset to Defaults
        </Button>
        <Button
          variant="outline"
          size="sm"
          onClick={() => {
            requestWelcomeGuide(storage);
            setGuideLabel('Opening...');
          }}
        >
          {guideLabel}
        </Button>
      </div>
      {importLine !== '' && (
        <p className="text-xs" data-testid="settings-import-result">
          {importLine}
        </p>
      )}
      <p className="text-xs text-muted-foreground">
        Export your setup, import it on another machine, or reset back to a known-good
        configuration.
      </p>
    </Section>
  );
}

function QuickStartSection() {
  const defaults = getDefaultSettings().keybindings;
  const [tourLabel, setTourLabel] = useState('Reset tour');
  return (
    <Section label="Quick Start">
      <div className="flex flex-col gap-2 rounded-lg border border-border p-3">
        <div className="text-sm font-medium">Useful shortcuts</div>
        <div className="text-xs text-muted-foreground">
          pendra should feel ready immediately, even before you memorize the whole command palette.
        </div>
        <div className="grid grid-cols-2 gap-x-4 gap-y-1 text-xs">
          {QUICK_START.map(([action, label]) => (
            <div key={action} className="flex justify-between gap-2">
              <span>{label}</span>
              <Code>{formatKeybinding(defaults[action], { symbols: IS_MAC_PLATFORM })}</Code>
            </div>
          ))}
        </div>
        <div className="mt-2 flex items-center justify-between gap-2 border-t border-border pt-2">
          <div>
            <div className="text-sm">Orchestration tour</div>
            <div className="text-xs text-muted-foreground">
              Show the first-run popovers again the next time you open an agent workspace.
            </div>
          </div>
          <Button
            variant="outline"
            size="sm"
            onClick={() => {
              try {
                storage()?.removeItem('pendra-orch-tour-v1');
              } catch {
                // Storage disabled: nothing to reset.
              }
              setTourLabel('Tour reset');
              setTimeout(() => setTourLabel('Reset tour'), 1800);
            }}
          >
            {tourLabel}
          </Button>
        </div>
      </div>
    </Section>
  );
}

/** The seconds field: its own text until it is left, then a number of at least 0, else 2. */
export function readDurationText(text: string): number {
  if (text.trim() === '') return 0;
  const value = Number(text.trim());
  return Number.isFinite(value) && value >= 0 ? value : 2;
}

function DurationField({ value }: { value: number | undefined }) {
  const settingText = String(value ?? 2);
  const [text, setText] = useState(settingText);
  const [shown, setShown] = useState(settingText);
  if (shown !== settingText) {
    setShown(settingText);
    setText(settingText);
  }
  const commit = () => {
    const taken = readDurationText(text);
    if (taken !== value) write({ commandDurationThreshold: taken });
    setText(String(taken));
  };
  return (
    <div className="flex items-start justify-between gap-4">
      <div className="flex flex-col gap-0.5">
        <span className="text-sm">Command duration threshold</span>
        <span className="text-xs text-muted-foreground">
          Seconds. Commands that take at least this long print their duration on a dim line before
          the next prompt. Set to <Code>0</Code> to disable. Applies to new shells.
        </span>
      </div>
      <span className="flex items-center gap-1 text-sm">
        {/* A text box: a number box hands over an empty value for text that is no number,
            which would read as 0 and turn the duration lines off instead of giving 2. */}
        <input
          type="text"
          inputMode="decimal"
          data-testid="duration-field"
          className="h-8 w-20 rounded-md border border-input bg-transparent px-2"
          value={text}
          onChange={(event) => setText(event.target.value)}
          onBlur={commit}
          onKeyDown={(event) => {
            if (event.key === 'Enter') event.currentTarget.blur();
          }}
        />
        s
      </span>
    </div>
  );
}
