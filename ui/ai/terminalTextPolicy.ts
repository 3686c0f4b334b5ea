// Whether a request that quotes the terminal (a summary, a hand-off note) may go to the chosen
// provider: never to a cloud one while local-only mode is on or cloud context is not allowed.
import { isLocalAiProvider } from '../settings/aiProviders';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { isContextAllowed } from './contextAssembly';

export const LOCAL_ONLY_TEXT =
  'Local-only AI mode is enabled. Switch to Ollama or turn off Local-only in Settings.';
export const CLOUD_CONTEXT_OFF_TEXT =
  'Terminal output is not sent to cloud providers. Allow it in Settings → AI Tools, or switch to Ollama.';

/** The reason the request may not be sent, or null when it may. */
export function terminalTextRefusal(
  settings: Pick<SettingsDocument, 'aiProvider' | 'localAiOnly' | 'allowCloudAiContext'>,
): string | null {
  if (settings.localAiOnly && !isLocalAiProvider(settings.aiProvider)) return LOCAL_ONLY_TEXT;
  if (!isContextAllowed(settings)) return CLOUD_CONTEXT_OFF_TEXT;
  return null;
}
