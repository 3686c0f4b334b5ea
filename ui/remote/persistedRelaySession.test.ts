import { describe, expect, it } from 'vitest';
import { createSealedStorage } from '../settings/sealedStorage';
import {
  PERSISTED_RELAY_SESSION_KEY,
  loadPersistedRelaySession,
  persistRelaySession,
  shouldResume,
  type RelayRecordStore,
} from './persistedRelaySession';
import type { RelaySession } from './relayHostSession';

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

/** The real sealed storage over a data key that the fake native side hands out (or not). */
function store(withKey: boolean) {
  const storage = memoryStorage();
  const key = btoa(String.fromCharCode(...new Uint8Array(32).fill(7)));
  const sealed = createSealedStorage({
    invoke: (command) =>
      withKey && command === 'get_data_key'
        ? Promise.resolve(key)
        : Promise.reject(new Error('no key')),
    warn: () => {},
    crypto: globalThis.crypto,
  });
  const recordStore: RelayRecordStore = {
    storage,
    seal: (text) => sealed.sealForStorage(text),
    open: (text) => sealed.openFromStorage(text),
  };
  return { storage, recordStore };
}

const running = (state: RelaySession['state'] = 'connected'): RelaySession => ({
  sessionId: 'ABC-123',
  state,
  viewerConnected: false,
  startedAt: 0,
  expiresAt: Date.now() + 3600_000,
  reconnectAttempts: 0,
  nextRetryAt: null,
  lastConnectedAt: null,
  lastError: '',
  viewerApproval: 'none',
  viewerCode: '',
});

describe('the persisted relay session', () => {
  it('is stored sealed, never in plain text, and read back', async () => {
    const { storage, recordStore } = store(true);
    await persistRelaySession(recordStore, running(), 'host-secret', true);
    const stored = storage.items.get(PERSISTED_RELAY_SESSION_KEY) ?? '';
    expect(stored).not.toContain('host-secret');
    expect(atob(stored).startsWith('PDE1')).toBe(true);
    expect(await loadPersistedRelaySession(recordStore)).toMatchObject({
      sessionId: 'ABC-123',
      hostSecret: 'host-secret',
      keepAwake: true,
    });
  });

  it('stores nothing without a data key and removes an older record', async () => {
    const { storage, recordStore } = store(false);
    storage.setItem(PERSISTED_RELAY_SESSION_KEY, '{"sessionId":"OLD","hostSecret":"s"}');
    await persistRelaySession(recordStore, running(), 'host-secret', false);
    expect(storage.items.size).toBe(0);
  });

  it('removes the record of a disconnected session', async () => {
    const { storage, recordStore } = store(true);
    await persistRelaySession(recordStore, running(), 'host-secret', false);
    await persistRelaySession(recordStore, running('disconnected'), 'host-secret', false);
    expect(storage.items.size).toBe(0);
  });

  it('reads a plain record of an earlier version, and the next write seals it', async () => {
    const { storage, recordStore } = store(true);
    const plain = {
      sessionId: 'OLD',
      hostSecret: 's',
      expiresAt: Date.now() + 7200_000,
      keepAwake: false,
      savedAt: Date.now(),
    };
    storage.setItem(PERSISTED_RELAY_SESSION_KEY, JSON.stringify(plain));
    const record = await loadPersistedRelaySession(recordStore);
    expect(record).toEqual(plain);
    await persistRelaySession(recordStore, { ...running(), sessionId: 'OLD' }, 's', false);
    expect(storage.items.get(PERSISTED_RELAY_SESSION_KEY)?.startsWith('{')).toBe(false);
  });

  it.each([
    ['', null],
    ['not json', null],
    ['{"sessionId":"A"}', null],
    ['{"hostSecret":"s"}', null],
    ['[1]', null],
  ])('gives null for the stored text %j', async (text, expected) => {
    const { storage, recordStore } = store(true);
    storage.setItem(PERSISTED_RELAY_SESSION_KEY, text);
    expect(await loadPersistedRelaySession(recordStore)).toBe(expected);
  });

  it.each([
    { name: 'fresh', expiresIn: 3600_000, savedAgo: 60_000, resume: true },
    { name: 'expiring in 30 s', expiresIn: 30_000, savedAgo: 60_000, resume: false },
    { name: 'expiring in 61 s', expiresIn: 61_000, savedAgo: 0, resume: true },
    { name: 'saved 13 hours ago', expiresIn: 3600_000, savedAgo: 13 * 3600_000, resume: false },
    { name: 'saved 11 hours ago', expiresIn: 3600_000, savedAgo: 11 * 3600_000, resume: true },
  ])('resumes a record $name: $resume', ({ expiresIn, savedAgo, resume }) => {
    const now = 1_000_000_000_000;
    const record = {
      sessionId: 'A',
      hostSecret: 's',
      keepAwake: false,
      expiresAt: now + expiresIn,
      savedAt: now - savedAgo,
    };
    expect(shouldResume(record, now)).toBe(resume);
  });
});
