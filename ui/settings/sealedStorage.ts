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
// btoa and String.fromCharCode take their input as arguments; slices keep large texts under
// the engines' argument limits.
const BASE64_SLICE = 0x8000;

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

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + BASE64_SLICE));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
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
