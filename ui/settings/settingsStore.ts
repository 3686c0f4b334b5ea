// The settings store of one window: the current document, its listeners, and the machinery
// that loads it, saves it and keeps it in step with the other windows.
//
// The document lives in settings.json, saved whole through `save_config`; the native side then
// sends `pendra://settings-changed` with the saved text to every window, this one included.
// A window whose last saved text equals the payload ignores its own echo; any other window
// reads settings.json and the configuration file again and tells its listeners only when its
// document changed. The configuration file's overrides apply whenever the files are read.
import { listen } from '../bridge/events';
import { invokeRaw } from '../bridge/invoke';
import { hasNativeBridge } from '../bridge/native';
import { logDiagnostic, type LogDiagnostic } from '../common/diagnostics/logDiagnostic';
import { addSecretSource } from '../common/diagnostics/redact';
import type { SettingsDocument, SettingsPatch } from './SettingsDocument';
import { applyConfigOverrides, parseConfigFile } from './configFile';
import {
  getDefaultSettings,
  ignoredSettingName,
  isPlainObject,
  parseStoredDocument,
  readSettingsDocument,
  storedForm,
  type IgnoredSetting,
  type ReadSettings,
} from './defaults';
import { syncSettingsToCloud, type CloudSettingsPayload } from './settingsSync';
import { resolveTheme, type ThemeRecord } from './themes';

export const SETTINGS_CHANGED_EVENT = 'pendra://settings-changed';
/** How long after the last save loop the settings-sync hook runs. */
export const SETTINGS_SYNC_DELAY_MS = 2000;

export type { DiagnosticLevel, LogDiagnostic } from '../common/diagnostics/logDiagnostic';

// How the native side's read error ends when the file is not there (ENOENT, errno 2).
const MISSING_FILE_ERROR = '(os error 2)';
export type SettingsListener = (settings: SettingsDocument) => void;

/** What the store needs from its window; tests hand in fakes. */
export interface SettingsStoreDependencies {
  /** Calls a native command; rejects with the command's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Listens for an event of this window; answers the function that stops listening. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
  logDiagnostic: LogDiagnostic;
  /** The console warnings that go with some diagnostics. */
  warn(message: string, detail: unknown): void;
  syncSettingsToCloud(payload: CloudSettingsPayload): void;
}

export interface SettingsStore {
  /** The current document (replaced on every change, never edited in place; treat as read-only). */
  getSettings(): SettingsDocument;
  /** Lays the patch's keys over the document, tells the listeners and saves. */
  updateSettings(patch: SettingsPatch): void;
  /** A new document from the defaults and the given one (import, reset); tells and saves. */
  replaceSettings(document: Record<string, unknown>): void;
  /** The document as JSON text with two-space indentation, `aiApiKey` included. */
  exportSettingsJson(): string;
  /** Adds a listener; answers the function that removes it. */
  onSettingsChange(listener: SettingsListener): () => void;
  /** Reads settings.json and the configuration file; tells no listener. */
  loadSettings(): Promise<void>;
  /** Reads both files again; tells the listeners only when the document changed. */
  reloadConfigFile(): Promise<void>;
  /** Adopts the saves of other windows; answers the function that stops it. */
  subscribeSettingsBroadcast(): () => void;
  /** The theme of the current document. */
  getTheme(): ThemeRecord;
  /** Tells the listeners again with a shallow copy of the document (a new identity); saves nothing. */
  touchSettings(): void;
}

export function createSettingsStore(deps: SettingsStoreDependencies): SettingsStore {
  let current = getDefaultSettings();
  // Stored values of the wrong type that the current document leaves out; they are written
  // back as they were until their key is changed here or overridden by the configuration file.
  let ignored: IgnoredSetting[] = [];
  // Each such value is reported once per window, not at every read (every focus reads again).
  const reportedIgnored = new Set<string>();
  const listeners: SettingsListener[] = [];
  let lastSavedText: string | undefined;
  let saveInFlight = false;
  let saveAgain = false;
  let loadedOnce = false;
  let syncTimer: ReturnType<typeof setTimeout> | undefined;
  // Counts changes made in this window, so a read that was under way meanwhile is not
  // allowed to undo them.
  let changeCount = 0;
  let reloadInFlight = false;
  let reloadAgain = false;
  let reloadAfterSave = false;

  // A command whose call throws (no native bridge) fails like one that rejects.
  const invoke = async (command: string, args?: Record<string, unknown>) =>
    deps.invoke(command, args);

  const notify = (settings: SettingsDocument) => {
    for (const listener of [...listeners]) {
      try {
        listener(settings);
      } catch (error) {
        // One failing listener must neither silence the others nor stop the save that follows.
        deps.logDiagnostic('error', 'settings', 'A settings listener failed', error);
      }
    }
  };

  const getTheme = () => resolveTheme(String(current.theme), current.customTheme);

  const storedText = (document: SettingsDocument) =>
    JSON.stringify(storedForm(document, ignored), null, 2);

  function reportIgnored(read: ReadSettings): ReadSettings {
    for (const entry of read.ignored) {
      const name = ignoredSettingName(entry);
      const seen = `${name}=${JSON.stringify(entry.value) ?? String(entry.value)}`;
      if (reportedIgnored.has(seen)) continue;
      reportedIgnored.add(seen);
      deps.logDiagnostic(
        'warn',
        'settings',
        `Ignoring the stored value of "${name}": ${describeValue(entry.value)} is not ${entry.expected}; its default applies`,
      );
    }
    return read;
  }

  // settings.json and the configuration file read into a new document; `base` (with the values
  // it left out) is kept when a read fails after an earlier one succeeded.
  async function readDocument(
    base: SettingsDocument,
    baseIgnored: IgnoredSetting[],
  ): Promise<ReadSettings> {
    let next: ReadSettings;
    try {
      next = reportIgnored(readSettingsDocument(parseStoredDocument(await invoke('load_config'))));
      loadedOnce = true;
    } catch (error) {
      if (loadedOnce) {
        deps.logDiagnostic(
          'warn',
          'settings',
          'Settings disk read failed mid-session; keeping in-memory state',
          error,
        );
        next = { document: base, ignored: baseIgnored };
      } else {
        // No settings file is what every first start meets: the defaults apply as meant, and
        // that is news, not a warning. Any other failure to read is one.
        const missing = String(error).endsWith(MISSING_FILE_ERROR);
        deps.logDiagnostic(
          missing ? 'info' : 'warn',
          'settings',
          'Falling back to default settings',
          error,
        );
        next = { document: getDefaultSettings(), ignored: [] };
      }
    }
    return withConfigOverrides(next);
  }

  async function withConfigOverrides(read: ReadSettings): Promise<ReadSettings> {
    try {
      const text = await invoke('load_pendra_config');
      if (text === null || text === '') return read;
      if (typeof text !== 'string')
        throw new Error('the configuration file did not arrive as text');
      const overrides = parseConfigFile(text);
      // An override is in force and is what the next save writes for its key.
      const overridden = (entry: IgnoredSetting) =>
        entry.entry === undefined
          ? Object.prototype.hasOwnProperty.call(overrides.settings, entry.key)
          : entry.key === 'keybindings' &&
            Object.prototype.hasOwnProperty.call(overrides.keybindings, entry.entry);
      return {
        document: applyConfigOverrides(read.document, overrides),
        ignored: read.ignored.filter((entry) => !overridden(entry)),
      };
    } catch (error) {
      deps.logDiagnostic('warn', 'settings', 'Failed to load pendra config overrides', error);
      deps.warn('Failed to load pendra config:', error);
      return read;
    }
  }

  async function loadSettings(): Promise<void> {
    ({ document: current, ignored } = await readDocument(current, ignored));
  }

  async function reloadConfigFile(): Promise<void> {
    if (reloadInFlight) {
      reloadAgain = true;
      return;
    }
    reloadInFlight = true;
    try {
      do {
        reloadAgain = false;
        // Reading while this window's own save is on its way could adopt the file from before
        // it; read once the save loop has ended instead.
        if (saveInFlight) {
          reloadAfterSave = true;
          break;
        }
        const before = JSON.stringify(current);
        const changesBefore = changeCount;
        const next = await readDocument(current, ignored);
        // A change made here meanwhile is newer than what was read, and is being saved.
        if (changeCount !== changesBefore) continue;
        current = next.document;
        ignored = next.ignored;
        if (JSON.stringify(current) !== before) notify(current);
      } while (reloadAgain);
    } finally {
      reloadInFlight = false;
    }
  }

  function scheduleSync() {
    if (syncTimer !== undefined) clearTimeout(syncTimer);
    syncTimer = setTimeout(() => {
      syncTimer = undefined;
      // The AI key never leaves the machine this way.
      const payload: Record<string, unknown> = { ...current, resolvedTheme: getTheme() };
      delete payload.aiApiKey;
      try {
        deps.syncSettingsToCloud(payload as CloudSettingsPayload);
      } catch (error) {
        deps.logDiagnostic('warn', 'settings', 'Settings sync failed', error);
      }
    }, SETTINGS_SYNC_DELAY_MS);
  }

  // One save_config at a time per window: changes made while one is on its way collapse into
  // one more save, of the newest document.
  async function saveSettings(): Promise<void> {
    if (saveInFlight) {
      saveAgain = true;
      return;
    }
    saveInFlight = true;
    try {
      do {
        saveAgain = false;
        const text = storedText(current);
        lastSavedText = text;
        try {
          await invoke('save_config', { config: text });
        } catch (error) {
          deps.logDiagnostic('error', 'settings', 'Failed to save settings', error);
          deps.warn('Failed to save config:', error);
        }
      } while (saveAgain);
    } finally {
      saveInFlight = false;
    }
    scheduleSync();
    if (reloadAfterSave) {
      reloadAfterSave = false;
      await reloadConfigFile();
    }
  }

  function change(next: SettingsDocument) {
    changeCount += 1;
    current = next;
    notify(next);
    void saveSettings();
  }

  return {
    getSettings: () => current,
    updateSettings(patch) {
      // A key changed here is written as it now is.
      ignored = ignored.filter((entry) => !Object.prototype.hasOwnProperty.call(patch, entry.key));
      change({ ...current, ...patch });
    },
    replaceSettings(document) {
      if (!isPlainObject(document)) throw new TypeError('Settings to replace must be an object');
      const read = reportIgnored(readSettingsDocument(document));
      ignored = read.ignored;
      change(read.document);
    },
    exportSettingsJson: () => JSON.stringify(current, null, 2),
    onSettingsChange(listener) {
      listeners.push(listener);
      return () => {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      };
    },
    loadSettings,
    reloadConfigFile,
    subscribeSettingsBroadcast() {
      return deps.listen(SETTINGS_CHANGED_EVENT, (payload) => {
        if (typeof payload === 'string' && payload === lastSavedText) return;
        void reloadConfigFile();
      });
    },
    getTheme,
    touchSettings() {
      current = { ...current };
      notify(current);
    },
  };
}

/** How a diagnostic names a value of the wrong type. */
function describeValue(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'a list';
  switch (typeof value) {
    case 'string':
      return `the text ${JSON.stringify(value.length > 40 ? `${value.slice(0, 40)}…` : value)}`;
    case 'number':
      return `the number ${value}`;
    case 'boolean':
      return String(value);
    case 'object':
      return 'an object';
    default:
      return typeof value;
  }
}

/** The dependencies of this page's store: the native bridge, the diagnostics, the sync hook. */
export function pageSettingsDependencies(): SettingsStoreDependencies {
  return {
    invoke: (command, args) => invokeRaw(command, args),
    // Outside pendra (a plain browser) there are no events to listen for.
    listen: (event, handler) =>
      hasNativeBridge() ? listen(event, (message) => handler(message.payload)) : () => {},
    logDiagnostic,
    warn: (message, detail) => console.warn(message, detail),
    syncSettingsToCloud,
  };
}

let pageStore: SettingsStore | undefined;

/** The one store of this page's window. */
export function settingsStore(): SettingsStore {
  if (!pageStore) {
    const store = createSettingsStore(pageSettingsDependencies());
    pageStore = store;
    // The AI key held in the document never reaches the diagnostics.
    addSecretSource(() => store.getSettings().aiApiKey);
  }
  return pageStore;
}

// The page store's operations, for the rest of the interface.
export const getSettings = (): SettingsDocument => settingsStore().getSettings();
export const updateSettings = (patch: SettingsPatch): void => settingsStore().updateSettings(patch);
export const replaceSettings = (document: Record<string, unknown>): void =>
  settingsStore().replaceSettings(document);
export const exportSettingsJson = (): string => settingsStore().exportSettingsJson();
export const onSettingsChange = (listener: SettingsListener): (() => void) =>
  settingsStore().onSettingsChange(listener);
export const loadSettings = (): Promise<void> => settingsStore().loadSettings();
let loadAtStart: Promise<void> | undefined;
/**
 * The window's first load of its settings: begun once, as early as the page can, and shared
 * by whoever asks for it afterwards.
 */
export const loadSettingsAtStart = (): Promise<void> => (loadAtStart ??= loadSettings());
export const reloadConfigFile = (): Promise<void> => settingsStore().reloadConfigFile();
export const subscribeSettingsBroadcast = (): (() => void) =>
  settingsStore().subscribeSettingsBroadcast();
export const getTheme = (): ThemeRecord => settingsStore().getTheme();
export { getDefaultSettings };
