// Sealed browser storage: texts the interface keeps (command and chat histories, the project
// cache) are sealed with the installation's data key in the same envelope as native files,
// carried as base64:
//
//   base64( "PDE1" | IV (12 bytes, new for every seal) | AES-GCM ciphertext and 128-bit tag )
//
// Sealing fails closed: when the key cannot be had or sealing fails, the caller gets the
// error and nothing is stored in plain text. Opening never fails: what cannot be opened comes
// back unchanged, so stored JSON from before sealing reads as it always did.
import { invokeRaw } from '../bridge/invoke';

/** The envelope's magic, the ASCII bytes "PDE1". */
export const SEALED_MAGIC: Readonly<Uint8Array> = new Uint8Array([0x50, 0x44, 0x45, 0x31]);
export const SEALED_IV_LENGTH = 12;
const KEY_LENGTH = 32;

/**
 * Where the key of sealed data lives, as the settings tell the user. On Linux the data key is
 * a file only the user's account can read, copied into the desktop's secret service; programs
 * running as the user can read that file, so the text does not promise more.
 */
export const SEALED_STORAGE_NOTE =
  "Sealed with a key kept in a file only your user account can read, with a copy in your desktop's secret service when one runs. Other users on this machine cannot read this data; programs you run can.";

export const KEY_UNAVAILABLE_WARNING =
  'pendra secure-storage: data key unavailable; sealed texts are neither stored nor opened';
export const SEAL_FAILED_WARNING = 'pendra secure-storage: encrypt failed, nothing stored';

export interface SealedStorageDependencies {
  /** Calls a native command; rejects with the command's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Console warnings. */
  warn(message: string, detail?: unknown): void;
  /** The page's Web Crypto. */
  crypto: Crypto;
}

export interface SealedStorage {
  /** The data key imported for AES-GCM (not extractable); rejects when it cannot be had. */
  getStorageKey(): Promise<CryptoKey>;
  /** The sealed storage text of `text`; rejects (and stores nothing) when sealing fails. */
  sealForStorage(text: string): Promise<string>;
  /** The plain text of a stored text; anything that cannot be opened comes back unchanged. */
  openFromStorage<T extends string | null | undefined>(stored: T): Promise<T | string>;
}

const BASE64_ALPHABET = new TextEncoder().encode(
  'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/',
);
const PAD = 0x3d; // '='

// Encoded into bytes and decoded once: building the text a character at a time (or through
// btoa over String.fromCharCode slices) is several times slower on large histories.
export function bytesToBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const symbol = (index: number) => BASE64_ALPHABET[index & 63] as number;
  let at = 0;
  let i = 0;
  for (; i + 3 <= bytes.length; i += 3) {
    const group =
      ((bytes[i] as number) << 16) | ((bytes[i + 1] as number) << 8) | (bytes[i + 2] as number);
    out[at++] = symbol(group >> 18);
    out[at++] = symbol(group >> 12);
    out[at++] = symbol(group >> 6);
    out[at++] = symbol(group);
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const group = ((bytes[i] as number) << 16) | (rest === 2 ? (bytes[i + 1] as number) << 8 : 0);
    out[at++] = symbol(group >> 18);
    out[at++] = symbol(group >> 12);
    out[at++] = rest === 2 ? symbol(group >> 6) : PAD;
    out[at++] = PAD;
  }
  return new TextDecoder().decode(out);
}

const BASE64_VALUES = (() => {
  const values = new Int16Array(128).fill(-1);
  BASE64_ALPHABET.forEach((code, index) => (values[code] = index));
  return values;
})();

/** The bytes of a standard base64 text; throws on anything else (as atob would). */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  if (text.length % 4 !== 0) throw new Error('not base64: the length is not a multiple of 4');
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  const out = new Uint8Array((text.length / 4) * 3 - padding);
  const value = (at: number) => {
    const code = text.charCodeAt(at);
    const decoded = code < 128 ? (BASE64_VALUES[code] as number) : -1;
    if (decoded < 0) throw new Error('not base64: a character outside the alphabet');
    return decoded;
  };
  const end = text.length - (padding > 0 ? 4 : 0);
  let at = 0;
  for (let i = 0; i < end; i += 4) {
    const group = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    out[at++] = group >> 16;
    out[at++] = (group >> 8) & 0xff;
    out[at++] = group & 0xff;
  }
  if (padding > 0) {
    const group =
      (value(end) << 18) | (value(end + 1) << 12) | (padding === 1 ? value(end + 2) << 6 : 0);
    out[at++] = group >> 16;
    if (padding === 1) out[at++] = (group >> 8) & 0xff;
  }
  return out;
}

function startsWithMagic(bytes: Uint8Array): boolean {
  return bytes.length >= SEALED_MAGIC.length && SEALED_MAGIC.every((byte, i) => bytes[i] === byte);
}

function causeOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function createSealedStorage(deps: SealedStorageDependencies): SealedStorage {
  // One key per page, fetched once; a failed fetch is not kept, so a keyring unlocked later
  // is used without reloading the page (until then nothing sealed is stored).
  let storageKey: Promise<CryptoKey> | undefined;
  let warned = false;

  async function importDataKey(): Promise<CryptoKey> {
    const text = await deps.invoke('get_data_key');
    if (typeof text !== 'string') throw new Error('the data key did not arrive as text');
    const raw = base64ToBytes(text);
    if (raw.length !== KEY_LENGTH) throw new Error('invalid key length');
    return deps.crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, [
      'encrypt',
      'decrypt',
    ]);
  }

  function getStorageKey(): Promise<CryptoKey> {
    storageKey ??= importDataKey().catch((error: unknown) => {
      storageKey = undefined;
      if (!warned) {
        warned = true;
        deps.warn(KEY_UNAVAILABLE_WARNING, error);
      }
      throw new Error(`data key unavailable: ${causeOf(error)}`);
    });
    return storageKey;
  }

  async function sealForStorage(text: string): Promise<string> {
    const key = await getStorageKey();
    try {
      const iv = deps.crypto.getRandomValues(new Uint8Array(SEALED_IV_LENGTH));
      const sealed = new Uint8Array(
        await deps.crypto.subtle.encrypt(
          { name: 'AES-GCM', iv, tagLength: 128 },
          key,
          new TextEncoder().encode(text),
        ),
      );
      const envelope = new Uint8Array(SEALED_MAGIC.length + iv.length + sealed.length);
      envelope.set(SEALED_MAGIC, 0);
      envelope.set(iv, SEALED_MAGIC.length);
      envelope.set(sealed, SEALED_MAGIC.length + iv.length);
      return bytesToBase64(envelope);
    } catch (error) {
      deps.warn(SEAL_FAILED_WARNING, error);
      throw new Error(`encrypt failed: ${causeOf(error)}`);
    }
  }

  async function openFromStorage<T extends string | null | undefined>(
    stored: T,
  ): Promise<T | string> {
    if (stored === null || stored === undefined || stored === '') return stored;
    const first = stored[0];
    // JSON written before sealing was switched on.
    if (first === '{' || first === '[' || first === '"') return stored;
    let bytes: Uint8Array<ArrayBuffer>;
    try {
      bytes = base64ToBytes(stored);
    } catch {
      return stored;
    }
    if (!startsWithMagic(bytes)) return stored;
    try {
      const key = await getStorageKey();
      const start = SEALED_MAGIC.length;
      const plain = await deps.crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: bytes.subarray(start, start + SEALED_IV_LENGTH), tagLength: 128 },
        key,
        bytes.subarray(start + SEALED_IV_LENGTH),
      );
      return new TextDecoder().decode(plain);
    } catch {
      return stored;
    }
  }

  return { getStorageKey, sealForStorage, openFromStorage };
}

let pageStorage: SealedStorage | undefined;

/** The sealed storage of this page, over the native bridge. */
export function pageSealedStorage(): SealedStorage {
  pageStorage ??= createSealedStorage({
    invoke: (command, args) => invokeRaw(command, args),
    warn: (message, detail) => console.warn(message, detail),
    crypto: globalThis.crypto,
  });
  return pageStorage;
}

export const sealForStorage = (text: string): Promise<string> =>
  pageSealedStorage().sealForStorage(text);
export const openFromStorage = <T extends string | null | undefined>(
  stored: T,
): Promise<T | string> => pageSealedStorage().openFromStorage(stored);
