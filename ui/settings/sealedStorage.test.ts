import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  KEY_UNAVAILABLE_WARNING,
  SEAL_FAILED_WARNING,
  base64ToBytes,
  bytesToBase64,
  createSealedStorage,
} from './sealedStorage';

// Envelopes sealed under one key by Web Crypto and by the native side (envelope_tool); the
// native tests open the same file.
interface EnvelopeFixture {
  key: string;
  webcrypto: { plain: string; sealed: string }[];
  native: { plain: string; sealed: string }[];
}
const fixture = JSON.parse(
  readFileSync(new URL('../../app/secrets/testdata/envelopes.json', import.meta.url), 'utf8'),
) as EnvelopeFixture;

function storage(options: { key?: string | (() => Promise<unknown>) } = {}) {
  const warnings: string[] = [];
  let keyCalls = 0;
  const key = options.key ?? fixture.key;
  const sealed = createSealedStorage({
    invoke: (command) => {
      expect(command).toBe('get_data_key');
      keyCalls += 1;
      return typeof key === 'string' ? Promise.resolve(key) : key();
    },
    warn: (message) => warnings.push(message),
    crypto: globalThis.crypto,
  });
  return { sealed, warnings, keyCalls: () => keyCalls };
}

describe('sealed storage', () => {
  it('writes and reads the standard base64 of every length', () => {
    for (let length = 0; length < 70; length++) {
      const bytes = globalThis.crypto.getRandomValues(new Uint8Array(length));
      const text = bytesToBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString('base64'));
      expect(base64ToBytes(text)).toEqual(bytes);
    }
    for (const bad of ['Zg', 'Zg=', 'Z===', 'Zm9v\n', 'Zm-v', 'Zg==Zg==', 'é===']) {
      expect(() => base64ToBytes(bad)).toThrow('not base64');
    }
  });

  it('opens envelopes sealed natively and by Web Crypto under the data key', async () => {
    const { sealed } = storage();
    for (const entry of [...fixture.native, ...fixture.webcrypto]) {
      expect(await sealed.openFromStorage(entry.sealed)).toBe(entry.plain);
    }
  });

  it('seals in the native layout: magic, a new IV each time, ciphertext and tag', async () => {
    const { sealed, keyCalls } = storage();
    const text = 'history € 日本語';
    const [first, second] = await Promise.all([
      sealed.sealForStorage(text),
      sealed.sealForStorage(text),
    ]);
    expect(first).not.toBe(second);
    const bytes = base64ToBytes(first);
    expect(new TextDecoder().decode(bytes.subarray(0, 4))).toBe('PDE1');
    expect(bytes.length).toBe(4 + 12 + new TextEncoder().encode(text).length + 16);
    expect(await sealed.openFromStorage(first)).toBe(text);
    expect(await sealed.openFromStorage(second)).toBe(text);
    expect(keyCalls()).toBe(1);
  });

  it('seals the empty text and a 16 MiB text', async () => {
    const { sealed } = storage();
    const big = 'x'.repeat(16 * 1024 * 1024);
    for (const text of ['', big]) {
      const stored = await sealed.sealForStorage(text);
      expect(await sealed.openFromStorage(stored)).toBe(text);
    }
  });

  it('gives back unchanged what it cannot open', async () => {
    const { sealed, keyCalls } = storage();
    const stored = await sealed.sealForStorage('secret');
    const bytes = base64ToBytes(stored);
    const altered = Uint8Array.from(bytes);
    altered[20] = (altered[20] as number) ^ 1;
    const cases = [
      '',
      '[{"command":"ls"}]',
      '{"a":1}',
      '"text"',
      'not base64 !',
      bytesToBase64(new TextEncoder().encode('no magic here at all')),
      bytesToBase64(altered),
      bytesToBase64(bytes.subarray(0, bytes.length - 1)),
      bytesToBase64(bytes.subarray(0, 20)),
    ];
    for (const text of cases) expect(await sealed.openFromStorage(text)).toBe(text);
    expect(await sealed.openFromStorage(null)).toBeNull();
    expect(await sealed.openFromStorage(undefined)).toBeUndefined();
    const other = storage({ key: bytesToBase64(new Uint8Array(32).fill(7)) });
    expect(await other.sealed.openFromStorage(stored)).toBe(stored);
    expect(keyCalls()).toBe(1);
  });

  // Storing plain text when the key was missing once put histories on disk unsealed.
  it('fails closed without a key: the caller gets the error, warned once per page', async () => {
    const { sealed, warnings, keyCalls } = storage({
      key: () => Promise.reject('data key: secret service default keyring: it is locked'),
    });
    for (let i = 0; i < 3; i++) {
      await expect(sealed.sealForStorage('history')).rejects.toThrow(
        'data key unavailable: data key: secret service default keyring: it is locked',
      );
    }
    expect(warnings).toEqual([KEY_UNAVAILABLE_WARNING]);
    // A failed fetch is not kept: each seal asks again, so an unlocked keyring is used later.
    expect(keyCalls()).toBe(3);

    const short = storage({ key: bytesToBase64(new Uint8Array(16)) });
    await expect(short.sealed.sealForStorage('x')).rejects.toThrow('invalid key length');
  });

  it('fails closed when the cipher fails', async () => {
    const warnings: string[] = [];
    const broken = createSealedStorage({
      invoke: () => Promise.resolve(fixture.key),
      warn: (message) => warnings.push(message),
      crypto: {
        subtle: {
          importKey: globalThis.crypto.subtle.importKey.bind(globalThis.crypto.subtle),
          encrypt: () => Promise.reject(new Error('OperationError')),
        },
        getRandomValues: globalThis.crypto.getRandomValues.bind(globalThis.crypto),
      } as unknown as Crypto,
    });
    await expect(broken.sealForStorage('x')).rejects.toThrow('encrypt failed: OperationError');
    expect(warnings).toEqual([SEAL_FAILED_WARNING]);
  });
});
