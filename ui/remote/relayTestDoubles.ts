// Test doubles for the relay link: a socket the test opens, closes and talks through by hand,
// and a viewer that holds real WebCrypto keys, as the viewer page does.
import {
  decodeBase64,
  deriveRelayKey,
  encodeBase64,
  makeRelayKeyPair,
  openRelayMessage,
  pairingCode,
  sealRelayMessage,
  type RelayKeyPair,
} from './relayCrypto';
import type { RelaySocket } from './relayHostSession';

export class FakeRelaySocket implements RelaySocket {
  readyState = 0;
  binaryType = 'blob';
  readonly sent: (string | Uint8Array)[] = [];
  closedWith: { code?: number; reason?: string } | null = null;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code?: number; reason?: string }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;

  constructor(readonly url: string) {}

  send(data: string | Uint8Array): void {
    if (this.readyState !== 1) throw new Error('socket not open');
    this.sent.push(typeof data === 'string' ? data : data.slice());
  }
  close(code?: number, reason?: string): void {
    if (this.readyState >= 2) return;
    this.closedWith = { code, reason };
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  /** The relay ends the socket. */
  drop(reason = ''): void {
    this.readyState = 3;
    this.onclose?.({ code: 1006, reason });
  }
  deliver(data: string | Uint8Array): void {
    this.onmessage?.({ data: typeof data === 'string' ? data : data.slice().buffer });
  }
  texts(): string[] {
    return this.sent.filter((frame): frame is string => typeof frame === 'string');
  }
  binaries(): Uint8Array[] {
    return this.sent.filter((frame): frame is Uint8Array => typeof frame !== 'string');
  }
  /** The JSON text frames of a type. */
  framesOf(type: string): Record<string, unknown>[] {
    return this.texts()
      .filter((text) => text.startsWith('{'))
      .map((text) => JSON.parse(text) as Record<string, unknown>)
      .filter((frame) => frame.type === type);
  }
}

/** A viewer with its own key pair; it seals and opens as the viewer page does. */
export class TestViewer {
  private key: CryptoKey | null = null;
  hostKey = '';
  private constructor(readonly pair: RelayKeyPair) {}

  static async make(): Promise<TestViewer> {
    return new TestViewer(await makeRelayKeyPair(globalThis.crypto.subtle));
  }

  get publicKey(): string {
    return this.pair.publicKey;
  }

  keyFrame(): string {
    return JSON.stringify({ type: 'key-exchange', publicKey: this.publicKey });
  }

  async agree(hostPublicKey: string): Promise<string> {
    this.hostKey = hostPublicKey;
    this.key = await deriveRelayKey(globalThis.crypto.subtle, this.pair, hostPublicKey);
    return pairingCode(globalThis.crypto.subtle, hostPublicKey, this.publicKey);
  }

  async seal(bytes: Uint8Array): Promise<Uint8Array> {
    if (this.key === null) throw new Error('no key');
    return sealRelayMessage(globalThis.crypto, this.key, bytes);
  }

  async control(message: unknown): Promise<string> {
    const sealed = await this.seal(new TextEncoder().encode(JSON.stringify(message)));
    return JSON.stringify({ type: 'control', payload: encodeBase64(sealed) });
  }

  async open(sealed: Uint8Array): Promise<Uint8Array> {
    if (this.key === null) throw new Error('no key');
    return openRelayMessage(globalThis.crypto.subtle, this.key, sealed);
  }

  async openControl(frame: Record<string, unknown>): Promise<unknown> {
    const plain = await this.open(decodeBase64(frame.payload as string));
    return JSON.parse(new TextDecoder().decode(plain));
  }
}
