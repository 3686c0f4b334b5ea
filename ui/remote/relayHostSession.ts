// The host's end of a remote-access link. The host and the viewer each hold a WebSocket to the
// web service's relay, which pairs them by session id and passes every frame it does not
// handle itself between them. They agree on an AES-GCM key by ECDH over the relay; terminal
// bytes and control messages then travel only sealed.
//
// Three rules keep the relay from doing more than forwarding:
// - Every viewer gets a key exchange of its own with a fresh host key pair. A shared key is
//   dropped when the viewer leaves or the socket closes, and the pair that made it is never
//   used again, so an old key never becomes current again.
// - A new viewer is only let in when the user allows it: until then nothing is sent to it and
//   nothing it sends is applied. Both ends show a code derived from the two public keys
//   (`pairingCode`), so a relay that swapped in its own keys shows up as different codes.
// - A sealed frame whose IV was already seen under the current key, sent or received, is
//   refused, so the relay can neither replay viewer input nor reflect host output as input.
import { RELAY_SESSION_LIMITS as LIMITS } from './relayLimits';
import { readRelayTextFrame } from './relayFrames';
import {
  decodeBase64,
  deriveRelayKey,
  encodeBase64,
  ivOf,
  makeRelayKeyPair,
  openRelayMessage,
  pairingCode,
  sealRelayMessage,
  type RelayKeyPair,
} from './relayCrypto';

export { RELAY_SESSION_LIMITS } from './relayLimits';

export type RelayState = 'waiting' | 'key-exchange' | 'connected' | 'reconnecting' | 'disconnected';

/** Whether the viewer that holds the current key may watch and drive the host. */
export type ViewerApproval = 'none' | 'pending' | 'allowed';

export interface RelaySession {
  sessionId: string;
  state: RelayState;
  viewerConnected: boolean;
  startedAt: number;
  expiresAt: number;
  reconnectAttempts: number;
  nextRetryAt: number | null;
  lastConnectedAt: number | null;
  lastError: string;
  /** The user's decision on the viewer holding the current key. */
  viewerApproval: ViewerApproval;
  /** The code of the current key exchange ("123 456"), "" without one. */
  viewerCode: string;
}

/** The part of a WebSocket the session uses (the page's WebSocket has it). */
export interface RelaySocket {
  readonly readyState: number;
  binaryType: string;
  send(data: string | Uint8Array): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code?: number; reason?: string }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

const CONNECTING = 0;
const OPEN = 1;

export interface RelayHostCallbacks {
  onState(session: RelaySession): void;
  onInput(bytes: Uint8Array): void;
  onResize(cols: number, rows: number): void;
  onControl(message: { type: string } & Record<string, unknown>): void;
}

export interface RelayHostOptions {
  expiresAt?: number;
  autoExtend?: boolean;
  /** The relay's connection address for this session (see `relayConnectUrl`). */
  url: string;
  openSocket?(url: string): RelaySocket;
  crypto?: Crypto;
  random?(): number;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function bytesOf(data: unknown): Uint8Array | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data))
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}

export class RelayHostSession {
  private session: RelaySession;
  private readonly lengthMs: number;
  private readonly autoExtend: boolean;
  private readonly crypto: Crypto;
  private readonly random: () => number;
  private readonly openSocket: (url: string) => RelaySocket;

  private socket: RelaySocket | null = null;
  private keyPair: RelayKeyPair | null = null;
  /** The viewer key the current pair was used with; a used pair is never offered again. */
  private pairUsedWith: string | null = null;
  private pairMaking: Promise<RelayKeyPair> | null = null;
  private currentKey: CryptoKey | null = null;
  /** IVs seen under the current key, sent and received. */
  private seenIvs = new Set<string>();
  private readonly allowedViewers = new Set<string>();
  private readonly deniedViewers = new Set<string>();
  private viewerPresentAtClose = false;
  private lastSize = { cols: 0, rows: 0 };

  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private heartbeatTimer: ReturnType<typeof setInterval> | null = null;
  private supervisorTimer: ReturnType<typeof setInterval> | null = null;
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private flushDueAt = 0;
  private lastPongAt: number | null = null;
  private openedAt: number | null = null;
  private attemptStartedAt = 0;

  private buffer: Uint8Array[] = [];
  private bufferedBytes = 0;
  private outputChain: Promise<void> = Promise.resolve();
  private receiveChain: Promise<void> = Promise.resolve();
  private controlChain: Promise<void> = Promise.resolve();
  private destroyed = false;

  constructor(
    sessionId: string,
    private readonly hostSecret: string,
    hours: number,
    private readonly callbacks: RelayHostCallbacks,
    private readonly options: RelayHostOptions,
  ) {
    this.lengthMs = Math.max(1, hours) * 3600_000;
    this.autoExtend = options.autoExtend ?? true;
    this.crypto = options.crypto ?? globalThis.crypto;
    this.random = options.random ?? Math.random;
    this.openSocket = options.openSocket ?? ((url) => new WebSocket(url) as unknown as RelaySocket);
    const now = Date.now();
    this.session = {
      sessionId,
      state: 'waiting',
      viewerConnected: false,
      startedAt: now,
      expiresAt: options.expiresAt ?? now + this.lengthMs,
      reconnectAttempts: 0,
      nextRetryAt: null,
      lastConnectedAt: null,
      lastError: '',
      viewerApproval: 'none',
      viewerCode: '',
    };
  }

  get secret(): string {
    return this.hostSecret;
  }

  getSession(): RelaySession {
    return { ...this.session };
  }

  /** Whether output may go to the viewer now: a key, the user's consent and an open socket. */
  canSend(): boolean {
    return (
      this.currentKey !== null &&
      this.session.viewerApproval === 'allowed' &&
      this.socket?.readyState === OPEN
    );
  }

  start(): void {
    if (this.destroyed) return;
    this.startSupervisor();
    this.connect();
  }

  // ---- the socket --------------------------------------------------------------------------

  private connect(): void {
    if (this.destroyed) return;
    if (Date.now() >= this.session.expiresAt) {
      this.updateState({ state: 'disconnected', lastError: 'Session expired' });
      return;
    }
    let socket: RelaySocket;
    try {
      socket = this.openSocket(this.options.url);
      socket.binaryType = 'arraybuffer';
    } catch (error) {
      this.updateState({
        state: 'reconnecting',
        lastError: messageOf(error, 'Could not open relay socket'),
      });
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    this.attemptStartedAt = Date.now();
    const current = () => !this.destroyed && this.socket === socket;
    socket.onopen = () => {
      if (current()) this.onOpen(socket);
    };
    socket.onmessage = (event) => {
      if (current()) this.onMessage(socket, event.data);
    };
    socket.onclose = (event) => {
      if (current()) this.onClose(event.reason);
    };
    socket.onerror = () => {
      if (!current()) return;
      try {
        socket.close();
      } catch {
        this.onClose(undefined);
      }
    };
  }

  private onOpen(socket: RelaySocket): void {
    const now = Date.now();
    this.openedAt = now;
    this.lastPongAt = null;
    this.startHeartbeat(socket);
    this.session.lastConnectedAt = now;
    this.session.lastError = '';
    this.session.nextRetryAt = null;
    this.sendText(JSON.stringify({ type: 'set-expiry', hours: this.remainingHours() }));
    if (this.viewerPresentAtClose) {
      // The viewer is still on the relay: it gets a fresh exchange, never the old key.
      this.session.viewerConnected = true;
      this.updateState({ state: 'key-exchange' });
      void this.offerFreshKey(socket);
    } else {
      this.updateState({ state: 'waiting' });
    }
    this.sendKnownSize();
  }

  private onMessage(socket: RelaySocket, data: unknown): void {
    if (typeof data !== 'string') {
      const bytes = bytesOf(data);
      if (bytes !== null) this.onSealedInput(socket, bytes);
      return;
    }
    const frame = readRelayTextFrame(data);
    if (frame === null) return;
    switch (frame.kind) {
      case 'pong':
        this.lastPongAt = Date.now();
        return;
      case 'peer-connected':
        this.dropKey();
        this.session.viewerConnected = true;
        this.updateState({ state: 'key-exchange' });
        void this.offerFreshKey(socket);
        return;
      case 'peer-disconnected':
        this.dropKey();
        this.session.viewerConnected = false;
        this.updateState({ state: 'waiting' });
        return;
      case 'key-exchange':
        void this.onViewerKey(socket, frame.publicKey);
        return;
      case 'resize':
        // The viewer's size only counts once the user let that viewer in.
        if (this.session.viewerApproval === 'allowed')
          this.callbacks.onResize(frame.cols, frame.rows);
        return;
      case 'control':
        this.onSealedControl(socket, frame.payload);
        return;
    }
  }

  private onClose(reason: string | undefined): void {
    this.stopHeartbeat();
    this.socket = null;
    this.openedAt = null;
    this.viewerPresentAtClose = this.session.viewerConnected;
    this.dropKey();
    this.session.viewerConnected = false;
    if (reason) this.session.lastError = reason;
    this.updateState({ state: 'reconnecting' });
    this.scheduleReconnect();
  }

  private sendText(text: string, socket: RelaySocket | null = this.socket): boolean {
    if (socket === null || socket.readyState !== OPEN) return false;
    try {
      socket.send(text);
      return true;
    } catch {
      return false;
    }
  }

  private sendKnownSize(): void {
    const { cols, rows } = this.lastSize;
    if (cols > 0 && rows > 0) this.sendText(JSON.stringify({ type: 'resize', cols, rows }));
  }

  // ---- keys --------------------------------------------------------------------------------

  /** Forgets the shared key and the user's decision with it. */
  private dropKey(): void {
    this.currentKey = null;
    this.seenIvs = new Set();
    this.dropBufferedOutput();
    if (this.session.viewerApproval !== 'none' || this.session.viewerCode !== '') {
      this.session.viewerApproval = 'none';
      this.session.viewerCode = '';
    }
  }

  /** A key pair that has not made a shared key yet. */
  private freshPair(): Promise<RelayKeyPair> {
    if (this.keyPair !== null && this.pairUsedWith === null) return Promise.resolve(this.keyPair);
    if (this.pairMaking === null) {
      this.keyPair = null;
      this.pairUsedWith = null;
      this.pairMaking = makeRelayKeyPair(this.crypto.subtle).then(
        (pair) => {
          this.keyPair = pair;
          this.pairMaking = null;
          return pair;
        },
        (error: unknown) => {
          this.pairMaking = null;
          throw error;
        },
      );
    }
    return this.pairMaking;
  }

  private async offerFreshKey(socket: RelaySocket): Promise<void> {
    try {
      const pair = await this.freshPair();
      if (this.destroyed || this.socket !== socket) return;
      this.sendText(JSON.stringify({ type: 'key-exchange', publicKey: pair.publicKey }), socket);
    } catch (error) {
      this.session.lastError = messageOf(error, 'Could not make a key pair');
      this.updateState({});
    }
  }

  private async onViewerKey(socket: RelaySocket, viewerKey: string): Promise<void> {
    if (this.deniedViewers.has(viewerKey)) return;
    // The viewer answers our offer with the key it already sent: nothing new.
    if (this.pairUsedWith === viewerKey && this.currentKey !== null) return;
    if (this.pairUsedWith !== null) {
      // Another key on a used pair: a new exchange with a fresh pair, never the old key.
      this.dropKey();
      this.session.viewerConnected = true;
      this.updateState({ state: 'key-exchange' });
      await this.offerFreshKey(socket);
      return;
    }
    let pair: RelayKeyPair;
    let key: CryptoKey;
    let code: string;
    try {
      pair = await this.freshPair();
      if (this.pairUsedWith !== null) return; // another key took this pair meanwhile
      this.pairUsedWith = viewerKey;
      key = await deriveRelayKey(this.crypto.subtle, pair, viewerKey);
      code = await pairingCode(this.crypto.subtle, pair.publicKey, viewerKey);
    } catch {
      if (this.keyPair !== null && this.pairUsedWith === viewerKey) this.pairUsedWith = null;
      return; // not a P-256 point: ignored like any malformed frame
    }
    if (this.destroyed || this.socket !== socket || socket.readyState !== OPEN) return;
    if (this.keyPair !== pair || this.pairUsedWith !== viewerKey) return;
    this.currentKey = key;
    this.seenIvs = new Set();
    this.session.viewerConnected = true;
    this.session.reconnectAttempts = 0;
    this.session.viewerCode = code;
    this.session.viewerApproval = this.allowedViewers.has(viewerKey) ? 'allowed' : 'pending';
    this.sendText(JSON.stringify({ type: 'key-exchange', publicKey: pair.publicKey }), socket);
    this.updateState({ state: 'connected' });
    this.sendKnownSize();
  }

  /** The user lets in the viewer that showed `code`; false when that exchange is gone. */
  allowViewer(code: string): boolean {
    if (this.destroyed || this.currentKey === null || this.pairUsedWith === null) return false;
    if (this.session.viewerApproval !== 'pending' || this.session.viewerCode !== code) return false;
    this.allowedViewers.add(this.pairUsedWith);
    this.updateState({ viewerApproval: 'allowed' });
    return true;
  }

  /** The user turns the viewer away: its key is dropped and that viewer key is not heard again. */
  denyViewer(code: string): boolean {
    if (this.destroyed || this.pairUsedWith === null) return false;
    if (this.session.viewerApproval !== 'pending' || this.session.viewerCode !== code) return false;
    this.deniedViewers.add(this.pairUsedWith);
    this.dropKey();
    this.updateState({ state: this.session.viewerConnected ? 'key-exchange' : 'waiting' });
    return true;
  }

  // ---- sealed frames from the viewer -------------------------------------------------------

  /** Opens a sealed frame under the current key when its IV is new; null when refused. */
  private async openFresh(key: CryptoKey, sealed: Uint8Array): Promise<Uint8Array | null> {
    const iv = ivOf(sealed);
    if (this.seenIvs.has(iv)) return null;
    let plain: Uint8Array;
    try {
      plain = await openRelayMessage(this.crypto.subtle, key, sealed);
    } catch {
      return null;
    }
    if (this.currentKey !== key || this.seenIvs.has(iv)) return null;
    this.seenIvs.add(iv);
    return plain;
  }

  private onSealedInput(socket: RelaySocket, sealed: Uint8Array): void {
    const key = this.currentKey;
    if (key === null) return;
    // What arrived before the user let the viewer in is never applied, however late it is opened.
    const allowed = this.session.viewerApproval === 'allowed';
    const copy = sealed.slice();
    this.receiveChain = this.receiveChain.then(async () => {
      const plain = await this.openFresh(key, copy);
      if (plain === null || !this.stillCurrent(socket, key)) return;
      this.markViewerActive();
      if (allowed && this.session.viewerApproval === 'allowed') this.callbacks.onInput(plain);
    });
  }

  private onSealedControl(socket: RelaySocket, payload: string): void {
    const key = this.currentKey;
    if (key === null) return;
    const allowed = this.session.viewerApproval === 'allowed';
    this.receiveChain = this.receiveChain.then(async () => {
      let sealed: Uint8Array;
      try {
        sealed = decodeBase64(payload);
      } catch {
        return;
      }
      const plain = await this.openFresh(key, sealed);
      if (plain === null || !this.stillCurrent(socket, key)) return;
      let message: unknown;
      try {
        message = JSON.parse(decoder.decode(plain));
      } catch {
        return;
      }
      if (typeof message !== 'object' || message === null || Array.isArray(message)) return;
      if (typeof (message as { type?: unknown }).type !== 'string') return;
      this.markViewerActive();
      if (allowed && this.session.viewerApproval === 'allowed')
        this.callbacks.onControl(message as { type: string } & Record<string, unknown>);
    });
  }

  private stillCurrent(socket: RelaySocket, key: CryptoKey): boolean {
    return !this.destroyed && this.socket === socket && this.currentKey === key;
  }

  private markViewerActive(): void {
    if (this.session.viewerConnected && this.session.state === 'connected') return;
    this.session.viewerConnected = true;
    this.session.reconnectAttempts = 0;
    this.updateState({ state: 'connected' });
  }

  // ---- sending -----------------------------------------------------------------------------

  sendOutput(bytes: Uint8Array): void {
    if (!this.canSend() || bytes.length === 0) return;
    this.buffer.push(bytes);
    this.bufferedBytes += bytes.length;
    // Under a flood the oldest output goes: the viewer wants the latest screen.
    while (this.bufferedBytes > LIMITS.outputBufferCap && this.buffer.length > 1) {
      const oldest = this.buffer.shift() as Uint8Array;
      this.bufferedBytes -= oldest.length;
    }
    const now = Date.now();
    if (this.flushTimer === null) {
      this.flushDueAt = now + LIMITS.flushDelayMs;
      this.flushTimer = setTimeout(() => this.flushOutput(), LIMITS.flushDelayMs);
    } else if (now - this.flushDueAt > LIMITS.overdueFlushMs) {
      this.flushOutput();
    }
  }

  /** Bytes waiting for the next flush (for the panel and tests). */
  bufferedOutputBytes(): number {
    return this.bufferedBytes;
  }

  private flushOutput(): void {
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    const socket = this.socket;
    const key = this.currentKey;
    if (this.bufferedBytes === 0 || !this.canSend() || socket === null || key === null) {
      this.buffer = [];
      this.bufferedBytes = 0;
      return;
    }
    let joined: Uint8Array;
    if (this.buffer.length === 1) {
      joined = this.buffer[0] as Uint8Array;
    } else {
      joined = new Uint8Array(this.bufferedBytes);
      let at = 0;
      for (const chunk of this.buffer) {
        joined.set(chunk, at);
        at += chunk.length;
      }
    }
    this.buffer = [];
    this.bufferedBytes = 0;
    this.outputChain = this.outputChain.then(async () => {
      try {
        const sealed = await this.sealFresh(key, joined);
        if (!this.stillCurrent(socket, key) || socket.readyState !== OPEN) return;
        socket.send(sealed);
      } catch {
        // A failed seal or send loses this frame only; the chain goes on.
      }
    });
  }

  /** Seals under the key with an IV it has never seen, and remembers the IV. */
  private async sealFresh(key: CryptoKey, plain: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
    for (;;) {
      const sealed = await sealRelayMessage(this.crypto, key, plain);
      const iv = ivOf(sealed);
      if (this.currentKey !== key) return sealed; // not sent: the key is gone
      if (this.seenIvs.has(iv)) continue; // a 96-bit random collision; draw again
      this.seenIvs.add(iv);
      return sealed;
    }
  }

  private dropBufferedOutput(): void {
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    this.buffer = [];
    this.bufferedBytes = 0;
  }

  sendResize(cols: number, rows: number): void {
    this.lastSize = { cols, rows };
    this.sendKnownSize();
  }

  sendControl(message: Record<string, unknown>): Promise<void> {
    const socket = this.socket;
    const key = this.currentKey;
    if (!this.canSend() || socket === null || key === null) return Promise.resolve();
    this.controlChain = this.controlChain.then(async () => {
      try {
        const sealed = await this.sealFresh(key, encoder.encode(JSON.stringify(message)));
        if (!this.stillCurrent(socket, key) || socket.readyState !== OPEN) return;
        socket.send(JSON.stringify({ type: 'control', payload: encodeBase64(sealed) }));
      } catch {
        // Swallowed so later control messages still go.
      }
    });
    return this.controlChain;
  }

  // ---- time: heartbeat, supervisor, expiry, back-off ---------------------------------------

  remainingHours(): number {
    return Math.max(0, (this.session.expiresAt - Date.now()) / 3600_000);
  }

  private startHeartbeat(socket: RelaySocket): void {
    this.stopHeartbeat();
    this.heartbeatTimer = setInterval(() => {
      if (this.destroyed || this.socket !== socket || socket.readyState !== OPEN) return;
      if (this.lastPongAt !== null && Date.now() - this.lastPongAt > LIMITS.pongTimeoutMs) {
        this.closeStale(socket);
        return;
      }
      if (!this.sendText('ping', socket)) this.closeStale(socket);
    }, LIMITS.pingIntervalMs);
  }

  private closeStale(socket: RelaySocket): void {
    try {
      socket.close(4000, 'heartbeat timeout');
    } catch {
      // Closing a broken socket: the supervisor forgets it.
    }
  }

  private stopHeartbeat(): void {
    if (this.heartbeatTimer !== null) clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
  }

  private startSupervisor(): void {
    if (this.supervisorTimer === null)
      this.supervisorTimer = setInterval(() => this.supervise(), LIMITS.supervisorPeriodMs);
  }

  private stopSupervisor(): void {
    if (this.supervisorTimer !== null) clearInterval(this.supervisorTimer);
    this.supervisorTimer = null;
  }

  private supervise(): void {
    if (this.destroyed) return;
    if (this.session.state === 'disconnected') {
      this.stopSupervisor();
      return;
    }
    const now = Date.now();
    if (this.autoExtend && this.session.expiresAt - now < LIMITS.renewalWindowMs) {
      this.renewExpiry();
    } else if (now >= this.session.expiresAt) {
      this.teardownTransport();
      this.updateState({ state: 'disconnected', lastError: 'Session expired' });
      this.stopSupervisor();
      return;
    }
    const socket = this.socket;
    if (socket === null) {
      if (this.reconnectTimer === null) this.scheduleReconnect();
      return;
    }
    if (socket.readyState === CONNECTING) {
      if (now - this.attemptStartedAt > LIMITS.connectTimeoutMs) this.closeStale(socket);
      return;
    }
    if (socket.readyState !== OPEN) {
      // A close event that never arrived.
      this.socket = null;
      this.viewerPresentAtClose = this.session.viewerConnected;
      this.dropKey();
      this.session.viewerConnected = false;
      this.stopHeartbeat();
      this.updateState({ state: 'reconnecting' });
      this.scheduleReconnect();
      return;
    }
    if (
      this.session.reconnectAttempts > 0 &&
      this.openedAt !== null &&
      now - this.openedAt > LIMITS.stableConnectionMs
    )
      this.updateState({ reconnectAttempts: 0 });
    if (this.lastPongAt !== null && now - this.lastPongAt > LIMITS.pongTimeoutMs) {
      this.closeStale(socket);
      return;
    }
    if (this.flushTimer !== null && now - this.flushDueAt > LIMITS.overdueFlushMs)
      this.flushOutput();
  }

  private renewExpiry(): void {
    const next = Date.now() + this.lengthMs;
    if (next <= this.session.expiresAt) return;
    this.session.expiresAt = next;
    this.sendText(JSON.stringify({ type: 'set-expiry', hours: this.remainingHours() }));
    this.updateState({});
  }

  hasGivenUp(now = Date.now()): boolean {
    const { reconnectAttempts, lastConnectedAt, startedAt } = this.session;
    if (reconnectAttempts < LIMITS.giveUpAttempts) return false;
    if (lastConnectedAt === null) return now - startedAt > LIMITS.giveUpNeverConnectedMs;
    return now - lastConnectedAt > LIMITS.giveUpSinceConnectedMs;
  }

  private scheduleReconnect(): void {
    if (this.destroyed || this.reconnectTimer !== null) return;
    const now = Date.now();
    if (now >= this.session.expiresAt) {
      this.updateState({ state: 'disconnected', lastError: 'Session expired' });
      return;
    }
    if (this.hasGivenUp(now)) {
      this.updateState({
        state: 'disconnected',
        lastError: this.session.lastError || 'The relay is not accepting this session any more.',
      });
      return;
    }
    const base = Math.min(
      LIMITS.firstReconnectDelayMs * 2 ** this.session.reconnectAttempts,
      LIMITS.reconnectDelayCapMs,
    );
    const delay = Math.round(base * (0.75 + this.random() * 0.5));
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.session.nextRetryAt = null;
      this.connect();
    }, delay);
    this.updateState({
      reconnectAttempts: this.session.reconnectAttempts + 1,
      nextRetryAt: now + delay,
    });
  }

  reconnectNow(): void {
    if (this.destroyed) return;
    this.startSupervisor();
    if (this.session.state === 'disconnected') this.session.reconnectAttempts = 0;
    const socket = this.socket;
    if (socket !== null && (socket.readyState === OPEN || socket.readyState === CONNECTING)) return;
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.session.nextRetryAt = null;
    this.connect();
  }

  private teardownTransport(): void {
    this.stopHeartbeat();
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.dropBufferedOutput();
    const socket = this.socket;
    this.socket = null;
    if (socket !== null) {
      try {
        socket.close();
      } catch {
        // Already closed.
      }
    }
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.dropKey();
    this.keyPair = null;
    this.pairUsedWith = null;
    this.stopSupervisor();
    this.teardownTransport();
  }

  private updateState(change: Partial<RelaySession>): void {
    if (this.destroyed) return;
    this.session = { ...this.session, ...change };
    this.callbacks.onState(this.getSession());
  }
}
