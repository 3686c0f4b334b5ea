import { useEffect, useRef, useState } from 'react';
import type { SettingsDocument } from './SettingsDocument';
import { pageApiKeyPresence, type ApiKeyPresence } from './apiKeyPresence';

/** How often a shown view checks again, so a key stored elsewhere is noticed. */
export const AI_CREDENTIALS_RECHECK_MS = 15000;

/**
 * Whether the AI credentials are there, for a view: checked when the view is shown, whenever
 * the provider, key, project id or key mode change, when the window gains the focus, every
 * AI_CREDENTIALS_RECHECK_MS and on every `pendra://api-key-changed`.
 */
export function useHasAiCredentials(
  settings: SettingsDocument,
  presence: ApiKeyPresence = pageApiKeyPresence(),
): boolean {
  const [has, setHas] = useState(() =>
    // Before the first check, a mode that is not set counts as off.
    presence.hasRequiredAiCredentials({
      ...settings,
      apiKeyInKeychain: settings.apiKeyInKeychain === true,
    }),
  );
  const latest = useRef(settings);
  // Declared before the checking effect, so a check started by a change reads the new settings.
  useEffect(() => {
    latest.current = settings;
  });
  const { aiProvider, aiApiKey, aiProjectId, apiKeyInKeychain } = settings;

  useEffect(() => {
    let live = true;
    let started = 0;
    const check = () => {
      const mine = ++started;
      void presence.checkAiCredentials(latest.current).then((value) => {
        // A view gone, or a newer check started meanwhile: this answer is stale.
        if (live && mine === started) setHas(value);
      });
    };
    check();
    window.addEventListener('focus', check);
    const timer = setInterval(check, AI_CREDENTIALS_RECHECK_MS);
    const stopListening = presence.onApiKeyChanged(check);
    return () => {
      live = false;
      window.removeEventListener('focus', check);
      clearInterval(timer);
      stopListening();
    };
  }, [presence, aiProvider, aiApiKey, aiProjectId, apiKeyInKeychain]);

  return has;
}
