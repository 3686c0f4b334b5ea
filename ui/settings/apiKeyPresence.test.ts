import { describe, expect, it } from 'vitest';
import type { SettingsDocument } from './SettingsDocument';
import { API_KEY_CHANGED_EVENT, createApiKeyPresence } from './apiKeyPresence';
import { getDefaultSettings } from './defaults';

// The native key file and the windows' events, shared by the windows made from it.
class FakeNative {
  storedKey: string | null = null;
  failReads = false;
  failWrites = false;
  readonly handlers: ((payload: unknown) => void)[] = [];
  readonly emitted: unknown[] = [];

  invoke = (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    if (command === 'get_api_key_secret')
      return this.failReads
        ? Promise.reject('read api_key: denied')
        : Promise.resolve(this.storedKey);
    if (command === 'set_api_key_secret') {
      if (this.failWrites) return Promise.reject('write api_key: No space left on device');
      const value = args?.value;
      this.storedKey = typeof value === 'string' && value !== '' ? value : null;
      this.broadcast(this.storedKey !== null);
      return Promise.resolve(null);
    }
    return Promise.reject(`unexpected ${command}`);
  };

  broadcast(payload: unknown) {
    this.emitted.push(payload);
    for (const handler of [...this.handlers]) handler(payload);
  }

  window(settings: Partial<SettingsDocument> = {}) {
    let current: SettingsDocument = { ...getDefaultSettings(), ...settings };
    const seen: SettingsDocument[] = [];
    const presence = createApiKeyPresence({
      invoke: this.invoke,
      listen: (event, handler) => {
        expect(event).toBe(API_KEY_CHANGED_EVENT);
        this.handlers.push(handler);
        return () => this.handlers.splice(this.handlers.indexOf(handler), 1);
      },
      emit: (event, payload) => {
        expect(event).toBe(API_KEY_CHANGED_EVENT);
        this.broadcast(payload);
        return Promise.resolve();
      },
      getSettings: () => current,
      updateSettings: (patch) => {
        current = { ...current, ...patch };
      },
      touchSettings: () => {
        current = { ...current };
        seen.push(current);
      },
    });
    return { presence, settings: () => current, seen };
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('AI key presence', () => {
  it('stores the key sealed, never in the settings, and tells every window', async () => {
    const native = new FakeNative();
    const first = native.window({ aiApiKey: 'old plain key' });
    const second = native.window();
    second.presence.subscribeKeychainApiKeyBroadcast();
    await first.presence.storeAiApiKey('sk-new');
    expect(native.storedKey).toBe('sk-new');
    expect(first.settings().aiApiKey).toBe('');
    expect(first.presence.getKeychainApiKeyPresent()).toBe(true);
    await settle();
    expect(second.presence.getKeychainApiKeyPresent()).toBe(true);
    // The listeners re-render with a new document identity.
    expect(second.seen.length).toBe(1);
    expect(native.emitted).toContainEqual({ present: true });

    await first.presence.storeAiApiKey('');
    await settle();
    expect(native.storedKey).toBeNull();
    expect(second.presence.getKeychainApiKeyPresent()).toBe(false);
    expect(first.presence.getKeychainApiKeyPresent()).toBe(false);
  });

  it('keeps the key in the settings while sealing is off, and a failed write changes nothing', async () => {
    const native = new FakeNative();
    const off = native.window({ apiKeyInKeychain: false });
    await off.presence.storeAiApiKey('sk-plain');
    expect(off.settings().aiApiKey).toBe('sk-plain');
    expect(native.storedKey).toBeNull();

    native.failWrites = true;
    const on = native.window({ aiApiKey: 'kept' });
    await expect(on.presence.storeAiApiKey('sk-new')).rejects.toBe(
      'write api_key: No space left on device',
    );
    expect(on.settings().aiApiKey).toBe('kept');
    expect(on.presence.getKeychainApiKeyPresent()).toBe(false);
  });

  it('moves a plain key out of the settings at start, unless the write fails', async () => {
    const native = new FakeNative();
    const window = native.window({ aiApiKey: 'sk-plain' });
    await window.presence.moveSettingsApiKeyToKeyFile();
    expect(native.storedKey).toBe('sk-plain');
    expect(window.settings().aiApiKey).toBe('');
    expect(window.presence.getKeychainApiKeyPresent()).toBe(true);

    const failing = new FakeNative();
    failing.failWrites = true;
    const kept = failing.window({ aiApiKey: 'sk-plain' });
    await kept.presence.moveSettingsApiKeyToKeyFile();
    expect(kept.settings().aiApiKey).toBe('sk-plain');
    expect(kept.presence.getKeychainApiKeyPresent()).toBe(false);
  });

  it('a failed read clears the flag; an unchanged flag tells no listener', async () => {
    const native = new FakeNative();
    native.storedKey = 'sk';
    const window = native.window();
    await window.presence.refreshKeychainApiKeyPresence();
    await window.presence.refreshKeychainApiKeyPresence();
    expect(window.presence.getKeychainApiKeyPresent()).toBe(true);
    expect(window.seen.length).toBe(1);
    native.failReads = true;
    await window.presence.refreshKeychainApiKeyPresence();
    expect(window.presence.getKeychainApiKeyPresent()).toBe(false);
  });

  it('decides whether the AI credentials are there', async () => {
    const native = new FakeNative();
    const window = native.window();
    const check = (patch: Partial<SettingsDocument>) =>
      window.presence.hasRequiredAiCredentials({ ...getDefaultSettings(), ...patch });
    expect(check({ aiProvider: 'ollama' })).toBe(true);
    expect(check({})).toBe(false);
    expect(check({ aiApiKey: '  ' })).toBe(false);
    expect(check({ aiApiKey: 'sk' })).toBe(true);
    native.storedKey = 'sk';
    await window.presence.refreshKeychainApiKeyPresence();
    expect(check({})).toBe(true);
    expect(check({ apiKeyInKeychain: false })).toBe(false);
    expect(check({ aiProvider: 'granite', aiProjectId: ' ' })).toBe(false);
    expect(check({ aiProvider: 'granite', aiProjectId: 'p-1' })).toBe(true);
  });
});
