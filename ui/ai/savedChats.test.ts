import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { createSealedStorage } from '../settings/sealedStorage';
import {
  CHAT_HISTORY_KEY,
  chatTitle,
  loadChats,
  normaliseChats,
  saveChats,
  type SavedChat,
} from './savedChats';

const { key } = JSON.parse(
  readFileSync(new URL('../../app/secrets/testdata/envelopes.json', import.meta.url), 'utf8'),
) as { key: string };

function store(options: { failSeal?: boolean } = {}) {
  const items = new Map<string, string>();
  const sealed = createSealedStorage({
    invoke: () => (options.failSeal ? Promise.reject(new Error('locked')) : Promise.resolve(key)),
    warn: () => {},
    crypto: globalThis.crypto,
  });
  const deps = {
    storage: () => ({
      getItem: (k: string) => items.get(k) ?? null,
      setItem: (k: string, v: string) => void items.set(k, v),
    }),
    seal: (text: string) => sealed.sealForStorage(text),
    open: (text: string) => sealed.openFromStorage(text),
  };
  return { items, deps };
}

const chat = (i: number, more: Partial<SavedChat> = {}): SavedChat => ({
  id: `c${i}`,
  title: `chat ${i}`,
  createdAt: i * 1000,
  updatedAt: i * 1000,
  messages: [
    { role: 'user', content: `question ${i}` },
    { role: 'assistant', content: `answer ${i}` },
  ],
  ...more,
});

describe('saved chats', () => {
  it('round-trip sealed, and the stored text shows nothing of the chats', async () => {
    const { items, deps } = store();
    const chats = [chat(2), chat(1)];
    await saveChats(deps, chats, true);
    const stored = items.get(CHAT_HISTORY_KEY) ?? '';
    expect(stored).not.toContain('question');
    expect(await loadChats(deps)).toEqual(chats);
  });

  it('store nothing when sealing fails, and read plain chats from before sealing', async () => {
    const { items, deps } = store({ failSeal: true });
    await saveChats(deps, [chat(1)], true);
    expect(items.has(CHAT_HISTORY_KEY)).toBe(false);
    await saveChats(deps, [chat(1)], false);
    expect(await loadChats(deps)).toEqual([chat(1)]);
    items.set(CHAT_HISTORY_KEY, '{not json');
    expect(await loadChats(deps)).toEqual([]);
  });

  it('keep twelve chats, newest first, forty messages each, 6000 characters a message', () => {
    const chats = Array.from({ length: 13 }, (_, i) => chat(i + 1));
    const kept = normaliseChats(chats);
    expect(kept.map((c) => c.id)).toEqual(
      chats
        .map((c) => c.id)
        .reverse()
        .slice(0, 12),
    );

    const long = chat(1, {
      messages: [
        ...Array.from({ length: 45 }, (_, i) => ({ role: 'user' as const, content: `m${i}` })),
        { role: 'assistant', content: `  ${'y'.repeat(7000)}  ` },
        { role: 'assistant', content: '   ' },
        { role: 'system' as 'user', content: 'dropped' },
      ],
    });
    const one = normaliseChats([long])[0];
    if (one === undefined) throw new Error('the chat was dropped');
    expect(one.messages).toHaveLength(40);
    expect(one.messages[0]?.content).toBe('m6');
    expect(one.messages.at(-1)?.content).toBe('y'.repeat(6000));
    expect(normaliseChats([chat(1, { messages: [] }), 'junk', { id: 3 }])).toEqual([]);
  });

  it('drop the oldest chats while the list is over 220,000 bytes, keeping at least one', () => {
    // Each chat holds 40 messages of 6000 characters of a two-byte letter: about 480 kB.
    const big = (i: number) =>
      chat(i, {
        messages: Array.from({ length: 40 }, () => ({
          role: 'user' as const,
          content: 'é'.repeat(6000),
        })),
      });
    expect(normaliseChats([big(1), big(2)]).map((c) => c.id)).toEqual(['c2']);
    // Five chats of about 80 kB each: two fit, the three oldest go.
    const medium = Array.from({ length: 5 }, (_, i) =>
      chat(i + 1, {
        messages: Array.from({ length: 40 }, () => ({
          role: 'user' as const,
          content: 'é'.repeat(1000),
        })),
      }),
    );
    expect(normaliseChats(medium).map((c) => c.id)).toEqual(['c5', 'c4']);
  });

  it.each([
    [[{ role: 'user', content: 'a'.repeat(60) }], `${'a'.repeat(48)}…`],
    [[{ role: 'user', content: `${'a'.repeat(47)}  \n b and more` }], `${'a'.repeat(47)}…`],
    [[{ role: 'user', content: `${'a'.repeat(46)} bcd` }], `${'a'.repeat(46)} b…`],
    [[{ role: 'assistant', content: 'hello' }], 'New chat'],
    [[{ role: 'user', content: '  fix   the\nbuild  ' }], 'fix the build'],
  ] as const)('title %#', (messages, title) => {
    expect(chatTitle(messages)).toBe(title);
  });
});
