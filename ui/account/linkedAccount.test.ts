import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { createSealedStorage } from '../settings/sealedStorage';
import { tokenFor } from './accountTestDoubles';
import { ACCOUNT_STORAGE_KEY, createAccountStore, type LinkedAccount } from './linkedAccount';

const { key: DATA_KEY } = JSON.parse(
  readFileSync(new URL('../../app/secrets/testdata/envelopes.json', import.meta.url), 'utf8'),
) as { key: string };

const ACCOUNT: LinkedAccount = {
  userId: 'u-42',
  email: 'ada@example.com',
  username: 'ada',
  token: tokenFor({ userId: 'u-42', email: 'ada@example.com', username: 'ada' }),
  linkedAt: '2026-12-15T03:00:00.000Z',
};

/** Browser storage shared by the "windows" of one test. */
function browserStorage() {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (name: string) => items.get(name) ?? null,
    setItem: (name: string, value: string) => void items.set(name, value),
    removeItem: (name: string) => void items.delete(name),
  };
}

/** The account store of one window over real sealed storage, with or without the data key. */
function windowStore(storage: ReturnType<typeof browserStorage>, keyAvailable = true) {
  const sealed = createSealedStorage({
    invoke: () => (keyAvailable ? Promise.resolve(DATA_KEY) : Promise.reject(new Error('locked'))),
    warn: () => {},
    crypto: globalThis.crypto,
  });
  return createAccountStore({
    storage: () => storage,
    seal: (text) => sealed.sealForStorage(text),
    open: (text) => sealed.openFromStorage(text),
    warn: () => {},
  });
}

describe('the linked account record', () => {
  it('is stored sealed and read back by another window', async () => {
    const storage = browserStorage();
    await windowStore(storage).put(ACCOUNT);
    const stored = storage.items.get(ACCOUNT_STORAGE_KEY) ?? '';
    expect(stored).not.toContain(ACCOUNT.token.split('.')[1]);
    expect(stored).not.toContain('ada');
    expect(await windowStore(storage).get()).toEqual(ACCOUNT);
  });

  it('without the data key is kept only in the memory of the window that linked it', async () => {
    const storage = browserStorage();
    storage.setItem(ACCOUNT_STORAGE_KEY, JSON.stringify({ ...ACCOUNT, username: 'older' }));
    const linking = windowStore(storage, false);
    await linking.put(ACCOUNT);
    expect(storage.items.size).toBe(0);
    expect(await linking.get()).toEqual(ACCOUNT);
    expect(await windowStore(storage, false).get()).toBeNull();
  });

  it('from before sealing is read and sealed at once', async () => {
    const storage = browserStorage();
    storage.setItem(ACCOUNT_STORAGE_KEY, JSON.stringify(ACCOUNT));
    expect(await windowStore(storage).get()).toEqual(ACCOUNT);
    expect(storage.items.get(ACCOUNT_STORAGE_KEY)).not.toContain(ACCOUNT.token);
    expect(await windowStore(storage).get()).toEqual(ACCOUNT);
  });

  it.each([
    ['not JSON', 'garbage'],
    ['sealed under another key', 'UERFMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'],
    ['without a token', JSON.stringify({ ...ACCOUNT, token: undefined })],
    ['with a token of two parts', JSON.stringify({ ...ACCOUNT, token: 'a.b' })],
    ['with a name that is not text', JSON.stringify({ ...ACCOUNT, username: 7 })],
  ])('reads as no account when %s', async (_name, stored) => {
    const storage = browserStorage();
    storage.setItem(ACCOUNT_STORAGE_KEY, stored);
    expect(await windowStore(storage).get()).toBeNull();
  });

  it('is gone from memory and storage once unlinked', async () => {
    const storage = browserStorage();
    const store = windowStore(storage);
    await store.put(ACCOUNT);
    expect(store.heldToken()).toBe(ACCOUNT.token);
    store.remove();
    expect(await store.get()).toBeNull();
    expect(store.heldToken()).toBeNull();
    expect(storage.items.size).toBe(0);
  });
});
