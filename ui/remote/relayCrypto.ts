// The end-to-end encryption between the host and a remote viewer: ECDH on P-256 over the relay,
// the 256-bit shared secret used directly as an AES-256-GCM key, a fresh random 12-byte IV per
// message, no additional data. The sealed form of a message is the IV followed by the
// ciphertext and its 16-byte tag. The relay only ever carries public keys and sealed forms.
import { base64ToBytes, bytesToBase64 } from '../settings/sealedStorage';

export const RELAY_IV_LENGTH = 12;
const TAG_LENGTH = 16;

/** One side's key pair with its public key as the relay carries it. */
export interface RelayKeyPair {
  readonly privateKey: CryptoKey;
  /** Standard base64 (padded) of the raw uncompressed point, 65 bytes. */
  readonly publicKey: string;
}

export async function makeRelayKeyPair(subtle: SubtleCrypto): Promise<RelayKeyPair> {
  const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, [
    'deriveBits',
  ]);
  const raw = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
  return { privateKey: pair.privateKey, publicKey: bytesToBase64(raw) };
}

/** The shared AES-GCM key with the peer's public key; rejects on a key that is not a P-256 point. */
export async function deriveRelayKey(
  subtle: SubtleCrypto,
  own: RelayKeyPair,
  peerPublicKey: string,
): Promise<CryptoKey> {
  const peer = await subtle.importKey(
    'raw',
    base64ToBytes(peerPublicKey),
    { name: 'ECDH', namedCurve: 'P-256' },
    false,
    [],
  );
  const secret = await subtle.deriveBits({ name: 'ECDH', public: peer }, own.privateKey, 256);
  return subtle.importKey('raw', secret, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

/** IV followed by ciphertext and tag. */
export async function sealRelayMessage(
  crypto: Crypto,
  key: CryptoKey,
  plain: Uint8Array,
): Promise<Uint8Array<ArrayBuffer>> {
  const iv = crypto.getRandomValues(new Uint8Array(RELAY_IV_LENGTH));
  const cipher = new Uint8Array(
    await crypto.subtle.encrypt(
      { name: 'AES-GCM', iv, tagLength: 128 },
      key,
      plain as Uint8Array<ArrayBuffer>,
    ),
  );
  const sealed = new Uint8Array(RELAY_IV_LENGTH + cipher.length);
  sealed.set(iv, 0);
  sealed.set(cipher, RELAY_IV_LENGTH);
  return sealed;
}

/** The plain bytes of a sealed form; rejects when it is too short or does not authenticate. */
export async function openRelayMessage(
  subtle: SubtleCrypto,
  key: CryptoKey,
  sealed: Uint8Array,
): Promise<Uint8Array> {
  if (sealed.length < RELAY_IV_LENGTH + TAG_LENGTH) throw new Error('sealed message too short');
  const plain = await subtle.decrypt(
    { name: 'AES-GCM', iv: sealed.slice(0, RELAY_IV_LENGTH), tagLength: 128 },
    key,
    sealed.slice(RELAY_IV_LENGTH),
  );
  return new Uint8Array(plain);
}

/** The IV of a sealed form as text, for remembering which IVs a key has seen. */
export function ivOf(sealed: Uint8Array): string {
  return bytesToBase64(sealed.subarray(0, RELAY_IV_LENGTH));
}

/**
 * The short code both ends show for one key exchange, so the user can tell that the viewer
 * who is asking in is the device in their hand: the first four bytes of SHA-256 over the
 * host's raw public key followed by the viewer's, as a six-digit number "123 456". A relay
 * that put its own key in the middle gets a different pair of keys on each side, and so
 * different codes.
 */
export async function pairingCode(
  subtle: SubtleCrypto,
  hostPublicKey: string,
  viewerPublicKey: string,
): Promise<string> {
  const host = base64ToBytes(hostPublicKey);
  const viewer = base64ToBytes(viewerPublicKey);
  const both = new Uint8Array(host.length + viewer.length);
  both.set(host, 0);
  both.set(viewer, host.length);
  const digest = new DataView(await subtle.digest('SHA-256', both));
  const digits = String(digest.getUint32(0) % 1_000_000).padStart(6, '0');
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
}

export const encodeBase64 = bytesToBase64;
export const decodeBase64 = base64ToBytes;
