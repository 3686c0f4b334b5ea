import { describe, expect, it } from 'vitest';
import { createSettingsStore } from './settingsStore';
import { getDefaultSettings } from './defaults';
import { exportedSettingsText, importSummary, readSettingsImport } from './settingsTransfer';

/** A store over a fake settings.json, as the settings window's store is. */
function storeWithFile() {
  const file = { text: null as string | null };
  const store = createSettingsStore({
    invoke: async (command, args) => {
      if (command === 'load_config') return file.text ?? '{}';
      if (command === 'save_config') file.text = String(args?.config);
      if (command === 'load_pendra_config') return '';
      return null;
    },
    listen: () => () => {},
    logDiagnostic: () => {},
    warn: () => {},
    syncSettingsToCloud: () => {},
  });
  return { store, file };
}

const importInto = (store: ReturnType<typeof storeWithFile>['store'], text: string) => {
  const result = readSettingsImport(JSON.parse(text), store.getSettings());
  store.updateSettings(result.patch);
  return result;
};

describe('export and import', () => {
  it('the exported file never holds the AI key', () => {
    const text = exportedSettingsText({ ...getDefaultSettings(), aiApiKey: 'sk-ant-secret' });
    expect(text).not.toContain('sk-ant-secret');
    expect(JSON.parse(text)).not.toHaveProperty('aiApiKey');
    expect(text).toBe(JSON.stringify(JSON.parse(text), null, 2));
  });

  it('export, reset and import bring the settings back, the AI key untouched', async () => {
    const { store } = storeWithFile();
    await store.loadSettings();
    store.updateSettings({
      theme: 'custom',
      customTheme: { ...store.getSettings().customTheme, red: '#123456' },
      fontSize: 19,
      cursorStyle: 'bar',
      aiContextServers: ['linear'],
      keybindings: { ...store.getSettings().keybindings, new_tab: 'Ctrl+Alt+N' },
      aiApiKey: 'sk-kept',
    });
    const changed = store.getSettings();
    const file = exportedSettingsText(changed);
    store.replaceSettings({ ...getDefaultSettings(), aiApiKey: 'sk-kept' });
    expect(store.getSettings().fontSize).toBe(14);
    const result = importInto(store, file);
    expect(result.rejected).toEqual([]);
    expect(store.getSettings()).toEqual(changed);
  });

  it('a file with wrong types and unknown keys keeps the valid keys and names the rejected ones', async () => {
    const { store } = storeWithFile();
    await store.loadSettings();
    store.updateSettings({ fontSize: 18, padding: 4, theme: 'nord', aiApiKey: 'sk-mine' });
    const result = importInto(
      store,
      JSON.stringify({
        theme: 'dracula',
        fontSize: 'huge',
        cursorStyle: 'beam',
        cursorBlink: false,
        aiApiKey: 'sk-theirs',
        notASetting: 1,
        aiContextServers: ['a', 2],
        customTheme: { red: '#abcdef', blue: 'blue', sparkle: '#000000' },
        keybindings: { new_tab: 'Ctrl+Alt+T', fly: 'Ctrl+F', search: 5 },
      }),
    );
    const after = store.getSettings();
    // Taken:
    expect(after.theme).toBe('dracula');
    expect(after.cursorBlink).toBe(false);
    expect(after.customTheme.red).toBe('#abcdef');
    expect(after.keybindings.new_tab).toBe('Ctrl+Alt+T');
    // Kept as they were, never replaced by the defaults:
    expect(after.fontSize).toBe(18);
    expect(after.padding).toBe(4);
    expect(after.cursorStyle).toBe('block');
    expect(after.aiApiKey).toBe('sk-mine');
    expect(after.customTheme.blue).toBe(getDefaultSettings().customTheme.blue);
    expect(after.keybindings.search).toBe(getDefaultSettings().keybindings.search);
    expect(result.rejected).toEqual([
      'fontSize: "huge" has the wrong type',
      'cursorStyle: "beam" is not one of its choices',
      'aiApiKey: the AI key is never imported from a file',
      'notASetting: not a setting',
      'aiContextServers: ["a",2] has the wrong type',
      'customTheme.blue: "blue" is not a #rrggbb colour',
      'customTheme.sparkle: not a theme colour',
      'keybindings.fly: not an action',
      'keybindings.search: not a key chord',
    ]);
    expect(importSummary(result)).toMatch(/^Imported 4 settings\. Not imported: fontSize: /);
  });

  it.each([['[]'], ['"settings"'], ['null'], ['3']])(
    'a file holding %s changes nothing',
    (text) => {
      expect(() => readSettingsImport(JSON.parse(text), getDefaultSettings())).toThrow(
        'the file does not hold a JSON object of settings',
      );
    },
  );
});
