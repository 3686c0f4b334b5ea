// The settings-sync hook, which the store calls 2 s after its last save without waiting for
// it: with a linked account, the listed settings go to the account on the web service.
import type { SettingsDocument } from './SettingsDocument';
import type { ThemeRecord } from './themes';

/** The document as the store hands it over: without the AI key, with the resolved theme. */
export type CloudSettingsPayload = Omit<SettingsDocument, 'aiApiKey'> & {
  resolvedTheme: ThemeRecord;
};

// The account's module is loaded on the first sync, not with the page.
export function syncSettingsToCloud(payload: CloudSettingsPayload): void {
  import('../account/pageAccount').then(
    ({ syncLinkedAccountSettings }) => void syncLinkedAccountSettings(payload),
    (error: unknown) => console.warn('Loading the account module failed', error),
  );
}
