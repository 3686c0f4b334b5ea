import { afterEach, expect, it, vi } from 'vitest';
import { redactSecrets } from '../common/diagnostics/redact';
import { pageApiKeyPresence } from './apiKeyPresence';
import { settingsStore } from './settingsStore';

// The page's AI key, wherever this window holds it, is redacted from every diagnostic.
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

it('redacts the AI key of the settings document and the one that passed through the key file', async () => {
  const invoke = vi.fn((command: string) =>
    Promise.resolve(command === 'get_api_key_secret' ? 'sealed-key-from-file' : null),
  );
  (globalThis as { window?: unknown }).window = { __PENDRA__: { invoke } };
  const store = settingsStore();
  store.updateSettings({ aiApiKey: 'plain-key-in-settings', apiKeyInKeychain: false });
  await pageApiKeyPresence().refreshKeychainApiKeyPresence();
  expect(redactSecrets('a plain-key-in-settings b sealed-key-from-file c')).toBe(
    'a [redacted] b [redacted] c',
  );
  store.updateSettings({ aiApiKey: 'next-key-value' });
  expect(redactSecrets('plain-key-in-settings next-key-value')).toBe(
    'plain-key-in-settings [redacted]',
  );
});
