// Whether a usable AI key is configured, known in every window without the key being kept in
// the settings document. The key lives in the sealed key file (api_key.bin, through
// `set_api_key_secret`) while `apiKeyInKeychain` is on, and in the setting `aiApiKey` while it
// is off. `pendra://api-key-changed` tells every window to ask the native side again.
import { emit } from '../bridge/events';
import { addSecretSource } from '../common/diagnostics/redact';
import type { SettingsDocument } from './SettingsDocument';
import { isLocalAiProvider, requiresAiProjectId } from './aiProviders';
import { pageSettingsDependencies, settingsStore } from './settingsStore';

export const API_KEY_CHANGED_EVENT = 'pendra://api-key-changed';

export interface ApiKeyPresenceDependencies {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** Sends an event to every window. */
  emit(event: string, payload: unknown): Promise<void>;
  getSettings(): SettingsDocument;
  updateSettings(patch: Partial<SettingsDocument>): void;
  /** Tells the settings listeners again (a new document identity, same content), saving nothing. */
  touchSettings(): void;
}

export interface ApiKeyPresence {
  /** A non-empty AI key is stored in the sealed key file (as far as this window knows). */
  getKeychainApiKeyPresent(): boolean;
  /** Asks the native side; a failure counts as no key. */
  refreshKeychainApiKeyPresence(): Promise<void>;
  /** The key held in the sealed key file (null when none); rejects with the native error. */
  readKeyFile(): Promise<string | null>;
  /** After `text` was stored: sets the flag and tells every window. */
  noteKeychainApiKeyWritten(text: string): void;
  /** Refreshes on every `pendra://api-key-changed`; answers the function that stops it. */
  subscribeKeychainApiKeyBroadcast(): () => void;
  hasRequiredAiCredentials(settings: SettingsDocument): boolean;
  /**
   * One credentials check of a view: true for the local provider; else a key must be in the
   * settings or, while sealing is on, in the key file (asked afresh, which also sets the flag;
   * a failed ask keeps the flag), and a project id must be there where the provider needs one.
   */
  checkAiCredentials(settings: SettingsDocument): Promise<boolean>;
  /** Listens for `pendra://api-key-changed`; answers the function that stops listening. */
  onApiKeyChanged(handler: () => void): () => void;
  /**
   * Stores the AI key where the settings say: sealed (and then never in the settings document)
   * while `apiKeyInKeychain` is on, else in `aiApiKey`. Rejects with the native error text.
   */
  storeAiApiKey(text: string): Promise<void>;
  /** At a window's start: a plain `aiApiKey` moves into the sealed file while sealing is on. */
  moveSettingsApiKeyToKeyFile(): Promise<void>;
}

const isBlank = (text: unknown) => typeof text !== 'string' || text.trim() === '';

export function createApiKeyPresence(deps: ApiKeyPresenceDependencies): ApiKeyPresence {
  let present = false;

  function setPresent(next: boolean) {
    if (next === present) return;
    present = next;
    deps.touchSettings();
  }

  async function refreshKeychainApiKeyPresence(): Promise<void> {
    try {
      const answer = await deps.invoke('get_api_key_secret');
      setPresent(typeof answer === 'string' && answer !== '');
    } catch {
      setPresent(false);
    }
  }

  function noteKeychainApiKeyWritten(text: string) {
    const stored = text !== '';
    setPresent(stored);
    deps.emit(API_KEY_CHANGED_EVENT, { present: stored }).catch(() => {});
  }

  return {
    getKeychainApiKeyPresent: () => present,
    refreshKeychainApiKeyPresence,
    async readKeyFile() {
      const answer = await deps.invoke('get_api_key_secret');
      return typeof answer === 'string' ? answer : null;
    },
    noteKeychainApiKeyWritten,
    subscribeKeychainApiKeyBroadcast: () =>
      deps.listen(API_KEY_CHANGED_EVENT, () => void refreshKeychainApiKeyPresence()),
    hasRequiredAiCredentials(settings) {
      if (isLocalAiProvider(settings.aiProvider)) return true;
      if (isBlank(settings.aiApiKey) && (settings.apiKeyInKeychain === false || !present))
        return false;
      if (requiresAiProjectId(settings.aiProvider) && isBlank(settings.aiProjectId)) return false;
      return true;
    },
    async checkAiCredentials(settings) {
      if (isLocalAiProvider(settings.aiProvider)) return true;
      let has = !isBlank(settings.aiApiKey);
      if (!has && settings.apiKeyInKeychain) {
        try {
          const answer = await deps.invoke('get_api_key_secret');
          has = typeof answer === 'string' && answer !== '';
          setPresent(has);
        } catch {
          has = present;
        }
      }
      if (!has) return false;
      return !(requiresAiProjectId(settings.aiProvider) && isBlank(settings.aiProjectId));
    },
    onApiKeyChanged: (handler) => deps.listen(API_KEY_CHANGED_EVENT, () => handler()),
    async storeAiApiKey(text) {
      if (!deps.getSettings().apiKeyInKeychain) {
        deps.updateSettings({ aiApiKey: text });
        return;
      }
      await deps.invoke('set_api_key_secret', { value: text });
      noteKeychainApiKeyWritten(text);
      // The key must not also stay in the settings document in plain text.
      if (deps.getSettings().aiApiKey !== '') deps.updateSettings({ aiApiKey: '' });
    },
    async moveSettingsApiKeyToKeyFile() {
      const settings = deps.getSettings();
      if (settings.apiKeyInKeychain && settings.aiApiKey !== '') {
        try {
          await deps.invoke('set_api_key_secret', { value: settings.aiApiKey });
          deps.updateSettings({ aiApiKey: '' });
        } catch {
          // Left as it was: the key stays usable from the settings, and the next start retries.
        }
      }
      await refreshKeychainApiKeyPresence();
    },
  };
}

let pagePresence: ApiKeyPresence | undefined;

/** The AI key presence of this page's window. */
export function pageApiKeyPresence(): ApiKeyPresence {
  if (!pagePresence) {
    const { invoke, listen } = pageSettingsDependencies();
    const store = settingsStore();
    // The sealed key passes through this page when it is stored or asked for; the last value
    // seen never reaches the diagnostics.
    let keyFileValue = '';
    addSecretSource(() => keyFileValue);
    pagePresence = createApiKeyPresence({
      async invoke(command, args) {
        if (command === 'set_api_key_secret' && typeof args?.value === 'string')
          keyFileValue = args.value;
        const answer = await invoke(command, args);
        if (command === 'get_api_key_secret' && typeof answer === 'string') keyFileValue = answer;
        return answer;
      },
      listen,
      emit,
      getSettings: () => store.getSettings(),
      updateSettings: (patch) => store.updateSettings(patch),
      touchSettings: () => store.touchSettings(),
    });
  }
  return pagePresence;
}

export const getKeychainApiKeyPresent = (): boolean =>
  pageApiKeyPresence().getKeychainApiKeyPresent();
export const refreshKeychainApiKeyPresence = (): Promise<void> =>
  pageApiKeyPresence().refreshKeychainApiKeyPresence();
export const noteKeychainApiKeyWritten = (text: string): void =>
  pageApiKeyPresence().noteKeychainApiKeyWritten(text);
export const subscribeKeychainApiKeyBroadcast = (): (() => void) =>
  pageApiKeyPresence().subscribeKeychainApiKeyBroadcast();
export const hasRequiredAiCredentials = (settings: SettingsDocument): boolean =>
  pageApiKeyPresence().hasRequiredAiCredentials(settings);
export const storeAiApiKey = (text: string): Promise<void> =>
  pageApiKeyPresence().storeAiApiKey(text);
export const moveSettingsApiKeyToKeyFile = (): Promise<void> =>
  pageApiKeyPresence().moveSettingsApiKeyToKeyFile();
