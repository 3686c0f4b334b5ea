import { describe, expect, test, vi } from 'vitest';
import type { CommandRun } from './CommandRun';
import { COMMAND_HISTORY_KEY, createCommandHistoryStore } from './historyStore';

const run = (id: string): CommandRun => ({
  id,
  paneId: 'p',
  command: id,
  promptLine: `$ ${id}`,
  cwd: '/w',
  startedAt: 1,
  finishedAt: 2,
  exitCode: 0,
  outputExcerpt: '',
  title: '',
});

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

function setup(initial?: Record<string, string>, seal = async (t: string) => `sealed:${t}`) {
  const storage = memoryStorage(initial);
  let releaseOpen: () => void = () => {};
  const opened = new Promise<void>((resolve) => (releaseOpen = resolve));
  const report = vi.fn();
  const store = createCommandHistoryStore({
    storage: () => storage,
    seal,
    open: async (stored) => {
      await opened;
      return stored.startsWith('sealed:') ? stored.slice(7) : stored;
    },
    report,
  });
  return { storage, store, releaseOpen, report };
}

const write = (runs: CommandRun[], more: Partial<{ store: boolean; encrypt: boolean }> = {}) => ({
  runs,
  store: true,
  encrypt: false,
  limit: 200,
  ...more,
});

describe('the command history store', () => {
  // The shell's first write carries its empty starting list; written before the saved history
  // had been read, it replaced that history with nothing.
  test('a write before the first read has finished never erases the stored history', async () => {
    const saved = JSON.stringify([run('old')]);
    const { storage, store, releaseOpen } = setup({ [COMMAND_HISTORY_KEY]: `sealed:${saved}` });
    const loading = store.load(200);
    await store.save(write([]));
    await store.save(write([], { store: false }));
    expect(storage.items.get(COMMAND_HISTORY_KEY)).toBe(`sealed:${saved}`);
    releaseOpen();
    expect((await loading).map((r) => r.id)).toEqual(['old']);
    expect(storage.items.get(COMMAND_HISTORY_KEY)).toBe(`sealed:${saved}`);
    await store.save(write([run('new'), run('old')], { encrypt: true }));
    expect(storage.items.get(COMMAND_HISTORY_KEY)).toBe(
      `sealed:${JSON.stringify([run('new'), run('old')])}`,
    );
  });

  test('plain and sealed writes, and removal when storing is off', async () => {
    const { storage, store, releaseOpen } = setup();
    releaseOpen();
    expect(await store.load(200)).toEqual([]);
    await store.save(write([run('a')]));
    expect(storage.items.get(COMMAND_HISTORY_KEY)).toBe(JSON.stringify([run('a')]));
    await store.save(write([run('a')], { store: false }));
    expect(storage.items.has(COMMAND_HISTORY_KEY)).toBe(false);
  });

  test('a sealing failure stores nothing and is reported', async () => {
    const saved = JSON.stringify([run('old')]);
    const { storage, store, releaseOpen, report } = setup(
      { [COMMAND_HISTORY_KEY]: saved },
      async () => {
        throw new Error('data key unavailable');
      },
    );
    releaseOpen();
    await store.load(200);
    await store.save(write([run('new')], { encrypt: true }));
    expect(storage.items.get(COMMAND_HISTORY_KEY)).toBe(saved);
    expect(report).toHaveBeenCalledOnce();
  });

  test.each([
    ['not JSON', 'sealed-but-unreadable'],
    ['not a list', '{"a":1}'],
  ])('a stored value that is %s loads as an empty history', async (_name, stored) => {
    const { store, releaseOpen } = setup({ [COMMAND_HISTORY_KEY]: stored });
    releaseOpen();
    expect(await store.load(200)).toEqual([]);
  });

  test('loading keeps only well-formed runs and trims to the limit', async () => {
    const many = Array.from({ length: 40 }, (_, i) => run(`r${i}`));
    const { store, releaseOpen } = setup({
      [COMMAND_HISTORY_KEY]: JSON.stringify([{ bogus: true }, ...many]),
    });
    releaseOpen();
    const loaded = await store.load(25);
    expect(loaded).toHaveLength(25);
    expect(loaded[0]?.id).toBe('r0');
  });
});
