// A page for the end-to-end test and the benchmark of sealed storage (index.html#secrets-test):
// it loads the settings and hands the page's own sealing and AI key operations to WebDriver
// scripts as `window.__pendraSecrets`. The main workspace is not started.
import {
  getKeychainApiKeyPresent,
  moveSettingsApiKeyToKeyFile,
  storeAiApiKey,
} from './apiKeyPresence';
import { openFromStorage, sealForStorage } from './sealedStorage';
import { getSettings, loadSettings, updateSettings } from './settingsStore';

export interface SecretsTestHooks {
  storeAiApiKey: typeof storeAiApiKey;
  getKeychainApiKeyPresent: typeof getKeychainApiKeyPresent;
  sealForStorage: typeof sealForStorage;
  openFromStorage: typeof openFromStorage;
  getSettings: typeof getSettings;
  updateSettings: typeof updateSettings;
}

declare global {
  interface Window {
    __pendraSecrets?: SecretsTestHooks;
  }
}

export async function mountSecretsTestPage(root: HTMLElement): Promise<void> {
  await loadSettings();
  await moveSettingsApiKeyToKeyFile();
  window.__pendraSecrets = {
    storeAiApiKey,
    getKeychainApiKeyPresent,
    sealForStorage,
    openFromStorage,
    getSettings,
    updateSettings,
  };
  root.textContent = 'secrets test page ready';
}
