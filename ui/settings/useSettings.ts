import { useSyncExternalStore } from 'react';
import type { SettingsDocument } from './SettingsDocument';
import { settingsStore, type SettingsStore } from './settingsStore';

/** The window's current settings; the component renders again whenever they change. */
export function useSettings(store: SettingsStore = settingsStore()): SettingsDocument {
  return useSyncExternalStore(store.onSettingsChange, store.getSettings, store.getSettings);
}
