import { afterEach, describe, expect, it, vi } from 'vitest';
import { OTHER_KEYBINDINGS } from '../common/keybindings/keybindings';
import { DEFAULT_SETTINGS, getDefaultSettings } from './defaults';
import type { CloudSettingsPayload } from './settingsSync';
import {
  SETTINGS_CHANGED_EVENT,
  SETTINGS_SYNC_DELAY_MS,
  createSettingsStore,
  type SettingsStore,
} from './settingsStore';
import { BUILT_IN_THEMES } from './themes';

// The native side as the windows share it: settings.json, the configuration file, and the
// event every window hears after a save. Saves may be held to keep them in flight.
class FakeNative {
  settingsText: string | undefined;
  readError: string | undefined;
  configText: string | null = null;
  configError: string | undefined;
  failSaves = false;
  holdSaves = false;
  readonly saves: string[] = [];
  private readonly held: (() => void)[] = [];
  private readonly windows: { name: string; handler: (payload: unknown) => void }[] = [];
  readonly calls: string[] = [];

  // One window on this native side, with the records of what its store wrote.
  window(name = 'main') {
    const diagnostics: string[] = [];
    const warnings: string[] = [];
    const syncs: CloudSettingsPayload[] = [];
    const store = createSettingsStore({
      invoke: (command, args) => this.invoke(name, command, args),
      listen: (event, handler) => {
        expect(event).toBe(SETTINGS_CHANGED_EVENT);
        const entry = { name, handler };
        this.windows.push(entry);
        return () => this.windows.splice(this.windows.indexOf(entry), 1);
      },
      logDiagnostic: (level, scope, message) => diagnostics.push(`${level} ${scope} ${message}`),
      warn: (message) => warnings.push(message),
      syncSettingsToCloud: (payload) => syncs.push(payload),
    });
    return { store, diagnostics, warnings, syncs };
  }

  callsOf(window: string, command: string): number {
    return this.calls.filter((call) => call === `${window} ${command}`).length;
  }

  releaseSaves() {
    for (const release of this.held.splice(0)) release();
  }

  private async invoke(window: string, command: string, args?: Record<string, unknown>) {
    this.calls.push(`${window} ${command}`);
    switch (command) {
      case 'load_config':
        if (this.readError !== undefined) throw this.readError;
        if (this.settingsText === undefined) {
          throw 'Read error: No such file or directory (os error 2)';
        }
        return this.settingsText;
      case 'load_pendra_config':
        if (this.configError !== undefined) throw this.configError;
        return this.configText;
      case 'save_config': {
        const text = args?.config as string;
        this.saves.push(text);
        if (this.holdSaves) await new Promise<void>((resolve) => this.held.push(resolve));
        if (this.failSaves) throw 'Write error: No space left on device (os error 28)';
        this.settingsText = text;
        for (const { handler } of [...this.windows]) handler(text);
        return null;
      }
      default:
        throw `Command ${command} not found`;
    }
  }
}

// Lets every pending promise chain run to its end.
async function settle() {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

function documentOf(text: string | undefined): Record<string, unknown> {
  return JSON.parse(text ?? 'null') as Record<string, unknown>;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('loading', () => {
  // Every fresh start logged the missing settings file as a warning.
  it('gives the defaults without settings.json or configuration file, and says so without warning', async () => {
    const native = new FakeNative();
    const { store, diagnostics } = native.window();
    expect(store.getSettings()).toEqual(getDefaultSettings());
    await store.loadSettings();
    expect(store.getSettings()).toEqual(getDefaultSettings());
    expect(store.getSettings().keybindings).toEqual(OTHER_KEYBINDINGS);
    expect(diagnostics).toEqual(['info settings Falling back to default settings']);
    expect(native.saves).toEqual([]);
  });

  it('warns when settings.json is there but cannot be read', async () => {
    const native = new FakeNative();
    native.readError = 'Read error: Permission denied (os error 13)';
    const { store, diagnostics } = native.window();
    await store.loadSettings();
    expect(store.getSettings()).toEqual(getDefaultSettings());
    expect(diagnostics).toEqual(['warn settings Falling back to default settings']);
  });

  it('hands out defaults that share no object with the table', () => {
    const first = getDefaultSettings();
    first.keybindings.new_tab = 'Ctrl+T';
    first.customTheme.background = '#000000';
    first.aiContextServers.push('docs');
    expect(getDefaultSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it('lays a stored document over the defaults and writes unknown keys back unchanged', async () => {
    const native = new FakeNative();
    native.settingsText = JSON.stringify({
      laterKey: { nested: [1, 2] },
      fontSize: 16,
      customTheme: { name: 'Mine', background: '#000000' },
      keybindings: { new_tab: 'Cmd+T', search: 'ctrl+alt+f', quit_app: 'Ctrl+Q' },
    });
    const { store } = native.window();
    await store.loadSettings();

    const settings = store.getSettings();
    expect(settings).toMatchObject({
      ...DEFAULT_SETTINGS,
      fontSize: 16,
      customTheme: expect.anything(),
      keybindings: expect.anything(),
    });
    expect(settings.customTheme).toEqual({
      ...BUILT_IN_THEMES.pendra,
      name: 'Custom',
      background: '#000000',
    });
    expect(settings.keybindings).toEqual({ ...OTHER_KEYBINDINGS, search: 'Ctrl+Alt+F' });

    store.updateSettings({ padding: 4 });
    await settle();
    expect(native.saves).toHaveLength(1);
    const saved = native.saves[0] as string;
    // Two-space indentation; the keys of the defaults first, carried keys after them.
    expect(saved).toBe(JSON.stringify(documentOf(saved), null, 2));
    expect(Object.keys(documentOf(saved))).toEqual([...Object.keys(DEFAULT_SETTINGS), 'laterKey']);
    expect(documentOf(saved).laterKey).toEqual({ nested: [1, 2] });
  });

  it.each([
    ['cut-off JSON', '{"fontSize": 16'],
    ['a JSON array', '[1, 2]'],
    ['JSON null', 'null'],
  ])('falls back to the defaults for %s', async (_name, text) => {
    const native = new FakeNative();
    native.settingsText = text;
    const { store, diagnostics } = native.window();
    await store.loadSettings();
    expect(store.getSettings()).toEqual(getDefaultSettings());
    expect(diagnostics).toEqual(['warn settings Falling back to default settings']);
  });

  it('reads a document that starts with a byte order mark', async () => {
    const native = new FakeNative();
    native.settingsText = '\uFEFF{"theme": "nord"}';
    const { store } = native.window();
    await store.loadSettings();
    expect(store.getSettings().theme).toBe('nord');
    expect(store.getTheme()).toBe(BUILT_IN_THEMES.nord);
  });

  it('keeps the document in memory when a later read fails', async () => {
    const native = new FakeNative();
    native.settingsText = '{"fontSize": 16}';
    const { store, diagnostics } = native.window();
    await store.loadSettings();
    native.settingsText = '{"fontSize": 1';
    native.configText = 'padding = 2';
    await store.reloadConfigFile();
    expect(store.getSettings()).toMatchObject({ fontSize: 16, padding: 2 });
    expect(diagnostics).toEqual([
      'warn settings Settings disk read failed mid-session; keeping in-memory state',
    ]);
  });
});

// settings.json is also written by hand. A value of the wrong type was taken as it was: a
// `"fontFamily": null` threw while the terminal was drawn (no terminal, on every start) and a
// `"commandDurationThreshold": "x"` made create_pty refuse to start a shell.
describe('stored values of the wrong type', () => {
  const SAMPLES: Record<string, unknown> = {
    null: null,
    text: 'huge',
    number: 7,
    boolean: true,
    list: ['x', 1],
    object: { a: 1 },
  };
  const kindOf = (value: unknown) =>
    value === null
      ? 'null'
      : Array.isArray(value)
        ? 'list'
        : typeof value === 'string'
          ? 'text'
          : typeof value === 'number'
            ? 'number'
            : typeof value === 'boolean'
              ? 'boolean'
              : 'object';

  it.each(Object.keys(DEFAULT_SETTINGS))(
    'are ignored for %s: its default applies, one diagnostic names it, the file keeps the value',
    async (key) => {
      const defaults = getDefaultSettings() as unknown as Record<string, unknown>;
      const rightKind = kindOf(defaults[key]);
      const wrong = Object.entries(SAMPLES).filter(([kind]) => kind !== rightKind);
      expect(wrong.length).toBeGreaterThanOrEqual(5);
      for (const [kind, value] of wrong) {
        const native = new FakeNative();
        // Beside a value of the right type, which is taken.
        native.settingsText = JSON.stringify({ fontSize: 16, [key]: value });
        const { store, diagnostics } = native.window();
        await store.loadSettings();
        const settings = store.getSettings() as unknown as Record<string, unknown>;
        expect(settings[key], `${key} given ${kind}`).toEqual(defaults[key]);
        if (key !== 'fontSize') expect(settings.fontSize).toBe(16);
        expect(diagnostics, `${key} given ${kind}`).toHaveLength(1);
        expect(diagnostics[0]).toMatch(
          new RegExp(`^warn settings Ignoring the stored value of "${key}": `),
        );
        // Reading again (each time the window regains the focus) says it once only.
        await store.reloadConfigFile();
        expect(diagnostics).toHaveLength(1);
        expect(native.saves).toEqual([]);
        // A change of another key is saved with the value as the user wrote it.
        store.updateSettings(key === 'tabTitle' ? { fontWeight: 'bold' } : { tabTitle: 'Other' });
        await settle();
        expect(documentOf(native.saves[0])[key], `${key} given ${kind}`).toEqual(value);
      }
    },
  );

  it('name the value and the kind expected', async () => {
    const native = new FakeNative();
    native.settingsText =
      '{"fontFamily": null, "fontSize": "huge", "theme": 7, "commandDurationThreshold": "x"}';
    const { store, diagnostics } = native.window();
    await store.loadSettings();
    expect(store.getSettings()).toMatchObject({
      fontFamily: DEFAULT_SETTINGS.fontFamily,
      fontSize: 14,
      theme: 'pendra',
      commandDurationThreshold: 2,
    });
    expect(diagnostics).toEqual([
      'warn settings Ignoring the stored value of "theme": the number 7 is not a text; its default applies',
      'warn settings Ignoring the stored value of "fontFamily": null is not a text; its default applies',
      'warn settings Ignoring the stored value of "fontSize": the text "huge" is not a number; its default applies',
      'warn settings Ignoring the stored value of "commandDurationThreshold": the text "x" is not a number; its default applies',
    ]);
  });

  it('are ignored entry by entry inside the keybindings and the custom theme', async () => {
    const native = new FakeNative();
    native.settingsText = JSON.stringify({
      theme: 'custom',
      customTheme: { background: 12, foreground: '#010203', later: 5 },
      keybindings: { new_tab: ['Ctrl', 'T'], search: 'ctrl+alt+f', not_an_action: 3 },
    });
    const { store, diagnostics } = native.window();
    await store.loadSettings();
    const settings = store.getSettings();
    expect(settings.customTheme.background).toBe(BUILT_IN_THEMES.pendra.background);
    expect(settings.customTheme.foreground).toBe('#010203');
    expect(store.getTheme().background).toBe(BUILT_IN_THEMES.pendra.background);
    expect(settings.keybindings).toEqual({ ...OTHER_KEYBINDINGS, search: 'Ctrl+Alt+F' });
    expect(diagnostics).toEqual([
      'warn settings Ignoring the stored value of "customTheme.background": the number 12 is not a text; its default applies',
      'warn settings Ignoring the stored value of "keybindings.new_tab": a list is not a text; its default applies',
    ]);
    store.updateSettings({ padding: 2 });
    await settle();
    const saved = documentOf(native.saves[0]);
    expect(saved.customTheme).toMatchObject({ background: 12, foreground: '#010203', later: 5 });
    expect((saved.keybindings as Record<string, unknown>).new_tab).toEqual(['Ctrl', 'T']);
  });

  it('give way to a value set here or by the configuration file, which is then saved', async () => {
    const native = new FakeNative();
    native.settingsText = '{"fontSize": "huge", "padding": "wide", "keybindings": {"new_tab": 1}}';
    native.configText = 'font-size = 18\nkeybind.new_tab = ctrl+alt+t';
    const { store, diagnostics } = native.window();
    await store.loadSettings();
    expect(store.getSettings()).toMatchObject({ fontSize: 18, padding: 8 });
    expect(store.getSettings().keybindings.new_tab).toBe('Ctrl+Alt+T');
    expect(diagnostics).toHaveLength(3);
    store.updateSettings({ padding: 4 });
    await settle();
    const saved = documentOf(native.saves[0]);
    expect(saved).toMatchObject({ fontSize: 18, padding: 4 });
    expect((saved.keybindings as Record<string, unknown>).new_tab).toBe('Ctrl+Alt+T');
  });

  it('are ignored in an imported document too', () => {
    const native = new FakeNative();
    const { store, diagnostics } = native.window();
    store.replaceSettings({ fontFamily: null, aiContextServers: 'docs' });
    expect(store.getSettings().fontFamily).toBe(DEFAULT_SETTINGS.fontFamily);
    expect(store.getSettings().aiContextServers).toEqual([]);
    expect(diagnostics).toHaveLength(2);
  });
});

describe('configuration-file overrides', () => {
  it('override settings.json on every read, converted and clamped', async () => {
    const native = new FakeNative();
    native.settingsText = '{"fontSize": 16, "theme": "nord", "padding": 12}';
    native.configText = [
      'font-size = 18',
      '# font-size = 30',
      'font-size 22',
      'padding = 1000',
      'keybind.new_tab = cmd+shift+t',
      'keybind.quit_app = ctrl+q',
    ].join('\n');
    const { store } = native.window();
    await store.loadSettings();
    expect(store.getSettings()).toMatchObject({ fontSize: 18, theme: 'nord', padding: 24 });
    expect(store.getSettings().keybindings).toEqual({
      ...OTHER_KEYBINDINGS,
      new_tab: 'Cmd+Shift+T',
    });
  });

  it('keep the value from settings.json for a font size that is no number or 0', async () => {
    const native = new FakeNative();
    native.settingsText = '{"fontSize": 16}';
    for (const line of ['font-size = big', 'font-size = 0', 'font-size =']) {
      native.configText = line;
      const { store } = native.window();
      await store.loadSettings();
      expect(store.getSettings().fontSize).toBe(16);
    }
  });

  it('leave the document alone when the file cannot be read', async () => {
    const native = new FakeNative();
    native.settingsText = '{"fontSize": 16}';
    native.configError = 'Read error: stream did not contain valid UTF-8';
    const { store, diagnostics, warnings } = native.window();
    await store.loadSettings();
    expect(store.getSettings().fontSize).toBe(16);
    expect(diagnostics).toEqual(['warn settings Failed to load pendra config overrides']);
    expect(warnings).toEqual(['Failed to load pendra config:']);
  });

  it('tell the listeners on a reload only when the document changed', async () => {
    const native = new FakeNative();
    native.configText = 'font-size = 18';
    const { store } = native.window();
    await store.loadSettings();
    const seen: number[] = [];
    store.onSettingsChange((settings) => seen.push(settings.fontSize));

    await store.reloadConfigFile();
    native.configText = 'font-size = 20';
    await store.reloadConfigFile();
    expect(seen).toEqual([20]);
    // Overrides are not saved on their own.
    expect(native.saves).toEqual([]);
  });
});

describe('changes and saves', () => {
  it('tells listeners synchronously in order, then saves; a removed listener hears nothing', async () => {
    const native = new FakeNative();
    const { store } = native.window();
    await store.loadSettings();
    const heard: string[] = [];
    store.onSettingsChange((s) => heard.push(`first ${s.fontSize}`));
    const stop = store.onSettingsChange((s) => heard.push(`second ${s.fontSize}`));
    const before = store.getSettings();

    store.updateSettings({ fontSize: 20 });
    expect(heard).toEqual(['first 20', 'second 20']);
    expect(store.getSettings()).not.toBe(before);
    expect(before.fontSize).toBe(14);

    stop();
    store.updateSettings({ fontSize: 21 });
    expect(heard).toEqual(['first 20', 'second 20', 'first 21']);
    await settle();
    expect(documentOf(native.saves.at(-1)).fontSize).toBe(21);
  });

  it('collapses a burst of changes during a save into one more save of the newest document', async () => {
    const native = new FakeNative();
    native.holdSaves = true;
    const { store } = native.window();
    await store.loadSettings();

    store.updateSettings({ fontSize: 11 });
    await settle();
    expect(native.saves).toHaveLength(1);
    for (let size = 12; size <= 16; size += 1) store.updateSettings({ fontSize: size });
    await settle();
    expect(native.saves).toHaveLength(1);

    native.releaseSaves();
    await settle();
    expect(native.saves.map((text) => documentOf(text).fontSize)).toEqual([11, 16]);
    native.releaseSaves();
    await settle();
    expect(native.saves).toHaveLength(2);
    expect(documentOf(native.settingsText).fontSize).toBe(16);
  });

  it('reports a failed save and saves again on the next change', async () => {
    const native = new FakeNative();
    native.failSaves = true;
    const { store, diagnostics, warnings } = native.window();
    await store.loadSettings();
    diagnostics.length = 0;

    store.updateSettings({ fontSize: 18 });
    await settle();
    expect(store.getSettings().fontSize).toBe(18);
    expect(diagnostics).toEqual(['error settings Failed to save settings']);
    expect(warnings).toEqual(['Failed to save config:']);

    native.failSaves = false;
    store.updateSettings({ padding: 0 });
    await settle();
    expect(documentOf(native.settingsText)).toMatchObject({ fontSize: 18, padding: 0 });
  });

  it('keeps saving when a listener throws', async () => {
    const native = new FakeNative();
    const { store, diagnostics } = native.window();
    const heard: number[] = [];
    store.onSettingsChange(() => {
      throw new Error('broken view');
    });
    store.onSettingsChange((s) => heard.push(s.fontSize));
    store.updateSettings({ fontSize: 19 });
    await settle();
    expect(heard).toEqual([19]);
    expect(native.saves).toHaveLength(1);
    expect(diagnostics).toContain('error settings A settings listener failed');
  });

  it('replaces the document from the defaults, without configuration-file overrides', async () => {
    const native = new FakeNative();
    native.configText = 'font-size = 18';
    const { store } = native.window();
    await store.loadSettings();
    const heard: unknown[] = [];
    store.onSettingsChange((s) => heard.push(s));

    store.replaceSettings({ theme: 'dracula', customTheme: { name: 'X' }, imported: true });
    const settings = store.getSettings() as unknown as Record<string, unknown>;
    expect(settings).toMatchObject({ theme: 'dracula', fontSize: 14, imported: true });
    expect(store.getSettings().customTheme.name).toBe('Custom');
    expect(heard).toEqual([settings]);
    await settle();
    expect(documentOf(native.saves[0])).toMatchObject({ theme: 'dracula', fontSize: 14 });

    // Something that is no document changes nothing.
    expect(() => store.replaceSettings([] as unknown as Record<string, unknown>)).toThrow(
      'Settings to replace must be an object',
    );
    expect(store.getSettings()).toBe(settings);
  });

  it('exports the document with the AI key, and syncs it without the key after the last save', async () => {
    vi.useFakeTimers();
    const native = new FakeNative();
    native.holdSaves = true;
    const { store, syncs } = native.window();
    await store.loadSettings();
    store.updateSettings({ aiApiKey: 'sk-secret', theme: 'custom' });
    store.updateSettings({ fontSize: 12 });
    expect(documentOf(store.exportSettingsJson())).toMatchObject({ aiApiKey: 'sk-secret' });

    await vi.advanceTimersByTimeAsync(SETTINGS_SYNC_DELAY_MS * 2);
    expect(syncs).toEqual([]); // the save loop has not ended
    native.releaseSaves();
    await settle();
    native.releaseSaves();
    await settle();
    await vi.advanceTimersByTimeAsync(SETTINGS_SYNC_DELAY_MS - 1);
    expect(syncs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncs).toHaveLength(1);
    const payload = syncs[0] as unknown as Record<string, unknown>;
    expect(payload).not.toHaveProperty('aiApiKey');
    expect(payload).toMatchObject({ fontSize: 12, theme: 'custom' });
    expect(payload.resolvedTheme).toEqual({ ...BUILT_IN_THEMES.pendra, name: 'Custom' });
  });
});

describe('other windows', () => {
  async function twoWindows() {
    const native = new FakeNative();
    native.settingsText = '{"fontSize": 15}';
    const main = native.window('main');
    const settings = native.window('settings');
    const stops: (() => void)[] = [];
    for (const { store } of [main, settings]) {
      await store.loadSettings();
      stops.push(store.subscribeSettingsBroadcast());
    }
    return { native, main, settings, stops };
  }

  function heardBy(store: SettingsStore) {
    const heard: number[] = [];
    store.onSettingsChange((s) => heard.push(s.fontSize));
    return heard;
  }

  it("ignores the echo of its own save and adopts another window's", async () => {
    const { native, main, settings } = await twoWindows();
    const mainHeard = heardBy(main.store);

    settings.store.updateSettings({ fontSize: 20 });
    await settle();
    // The sender does not read the files again; the other window does, and tells its listeners.
    expect(native.callsOf('settings', 'load_config')).toBe(1);
    expect(native.callsOf('main', 'load_config')).toBe(2);
    expect(mainHeard).toEqual([20]);
    expect(main.store.getSettings().fontSize).toBe(20);
    // Adopting is not saving.
    expect(native.saves).toHaveLength(1);

    // A save that changes nothing this window holds is read but not announced.
    settings.store.updateSettings({ fontSize: 20 });
    await settle();
    expect(native.callsOf('main', 'load_config')).toBe(3);
    expect(mainHeard).toEqual([20]);
  });

  it('reads the files rather than trusting the payload', async () => {
    const { native, main } = await twoWindows();
    native.settingsText = '{"fontSize": 17}';
    native.configText = 'font-size = 19';
    native.window('third').store.updateSettings({}); // any foreign save
    await settle();
    expect(main.store.getSettings().fontSize).toBe(19);
  });

  it('stops adopting once unsubscribed', async () => {
    const { native, main, settings, stops } = await twoWindows();
    stops[0]?.();
    settings.store.updateSettings({ fontSize: 22 });
    await settle();
    expect(native.callsOf('main', 'load_config')).toBe(1);
    expect(main.store.getSettings().fontSize).toBe(15);
  });

  // Reading settings.json while this window's own save is on its way used to adopt the file
  // from before that save: the window then showed the other window's document while the file
  // held its own.
  it("waits for its own save before adopting another window's", async () => {
    const { native, main, settings } = await twoWindows();
    native.holdSaves = true;
    main.store.updateSettings({ fontSize: 11 });
    await settle();
    native.holdSaves = false;
    settings.store.updateSettings({ fontSize: 12 });
    await settle();
    expect(native.callsOf('main', 'load_config')).toBe(1); // held back
    native.releaseSaves();
    await settle();
    // The main window's save landed last; both windows hold what the file holds.
    expect(documentOf(native.settingsText).fontSize).toBe(11);
    expect(main.store.getSettings().fontSize).toBe(11);
    expect(settings.store.getSettings().fontSize).toBe(11);
  });

  // A change made while a reload's read was under way used to be undone by the read.
  it('keeps a change made while a reload was reading', async () => {
    const { native, main } = await twoWindows();
    native.holdSaves = true;
    const reading = main.store.reloadConfigFile();
    main.store.updateSettings({ fontSize: 23 });
    void main.store.reloadConfigFile(); // the window gains the focus meanwhile
    await reading;
    await settle();
    expect(main.store.getSettings().fontSize).toBe(23);
    native.releaseSaves();
    await settle();
    expect(main.store.getSettings().fontSize).toBe(23);
    expect(documentOf(native.settingsText).fontSize).toBe(23);
  });
});
