// The copy of the settings that goes to the linked account. Only the keys listed here are
// sent: how pendra looks and which keys do what. Everything else stays on this machine — the
// AI key and project id, which services and servers are used, privacy switches — and so does
// any setting added later until it is listed here on purpose.
import type { CloudSettingsPayload } from '../settings/settingsSync';
import type { AccountStore } from './linkedAccount';

export const SYNCED_SETTING_KEYS = [
  'theme',
  'customTheme',
  'resolvedTheme',
  'appearance',
  'fontFamily',
  'fontSize',
  'fontWeight',
  'opacity',
  'cursorStyle',
  'cursorBlink',
  'scrollbackLines',
  'padding',
  'tabStyle',
  'tabBarPosition',
  'inactivePaneDim',
  'steadyTabs',
  'sidebarWidth',
  'aiPanelPosition',
  'aiPanelSize',
  'keybindings',
] as const satisfies readonly (keyof CloudSettingsPayload)[];

export type SyncedSettings = Partial<
  Pick<CloudSettingsPayload, (typeof SYNCED_SETTING_KEYS)[number]>
>;

/** The listed keys of the document, nothing else. */
export function syncedSettings(payload: CloudSettingsPayload): SyncedSettings {
  const picked: Record<string, unknown> = {};
  for (const key of SYNCED_SETTING_KEYS) if (key in payload) picked[key] = payload[key];
  return picked as SyncedSettings;
}

export interface SettingsCloudSyncDependencies {
  origin(): string;
  fetch: typeof fetch;
  store: AccountStore;
  /** The console line of a refused sync. */
  warn(message: string): void;
}

/**
 * Sends the listed settings to the service when an account is linked; does nothing without
 * one. A refused sync is only written to the console and any other failure is ignored: the
 * settings are saved on this machine either way.
 */
export function createSettingsCloudSync(
  deps: SettingsCloudSyncDependencies,
): (payload: CloudSettingsPayload) => Promise<void> {
  return async (payload) => {
    try {
      const account = await deps.store.get();
      if (account === null) return;
      const response = await deps.fetch(new URL('/api/settings/sync', deps.origin()).toString(), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${account.token}` },
        body: JSON.stringify({ settings: syncedSettings(payload) }),
      });
      if (!response.ok) deps.warn(`Settings cloud sync failed: ${response.status}`);
    } catch {
      // Offline or the service unreachable: the next save tries again.
    }
  };
}
