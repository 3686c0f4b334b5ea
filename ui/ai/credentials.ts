// The AI key and the credentials check every cloud request makes first.
import { invoke } from '../bridge/commands';
import { addSecretSource } from '../common/diagnostics/redact';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { isLocalAiProvider, requiresAiProjectId } from '../settings/aiProviders';

export const NO_API_KEY = 'No API key configured. Add one in Settings → AI Tools.';
export const NO_PROJECT_ID =
  'IBM Granite requires a watsonx project ID. Add it in Settings → AI Tools.';

// The last key read from the sealed key file is known to the redaction, so no diagnostic
// carries it even when it passed through this page only here.
let lastSealedKey = '';
let sourceAdded = false;

/**
 * The AI key: from the sealed key file while `apiKeyInKeychain` is on and it holds one (a
 * failure to read it counts as none), else the setting `aiApiKey`.
 */
export async function getApiKey(
  settings: Pick<SettingsDocument, 'apiKeyInKeychain' | 'aiApiKey'>,
  readSealedKey: () => Promise<string | null> = () => invoke('get_api_key_secret'),
): Promise<string> {
  if (settings.apiKeyInKeychain) {
    try {
      const sealed = await readSealedKey();
      if (typeof sealed === 'string' && sealed !== '') {
        if (!sourceAdded) {
          addSecretSource(() => lastSealedKey);
          sourceAdded = true;
        }
        lastSealedKey = sealed;
        return sealed;
      }
    } catch {
      // Fall back to the setting.
    }
  }
  return typeof settings.aiApiKey === 'string' ? settings.aiApiKey : '';
}

/** Throws the text the user sees when a cloud provider lacks its key or project ID. */
export function requireCredentials(provider: string, key: string, projectId: string): void {
  if (isLocalAiProvider(provider)) return;
  if (key.trim() === '') throw new Error(NO_API_KEY);
  if (requiresAiProjectId(provider) && projectId.trim() === '') throw new Error(NO_PROJECT_ID);
}
