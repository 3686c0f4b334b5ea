// The settings-sync hook, which the store calls 2 s after its last save without waiting for
// it. With a linked account it is where a copy of the settings goes to the product's web
// service; accounts arrive with remote access, and until one can be linked the hook has no
// account to send for and does nothing.
import type { SettingsDocument } from './SettingsDocument';
import type { ThemeRecord } from './themes';

/** The document as it is synced: without the AI key, with the resolved theme. */
export type CloudSettingsPayload = Omit<SettingsDocument, 'aiApiKey'> & {
  resolvedTheme: ThemeRecord;
};

export function syncSettingsToCloud(_payload: CloudSettingsPayload): void {
  // No account can be linked in this build: nothing to send.
}
