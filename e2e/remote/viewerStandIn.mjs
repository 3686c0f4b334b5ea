// A stand-in for the web service's viewer page, in node with its WebCrypto: joins a relay
// session as the viewer, answers every new host key with its own, opens the host's sealed
// output and control messages, and seals input and control messages of its own. The code it
// computes from both public keys is the one pendra shows the user.
import { webcrypto } from 'node:crypto';
import WebSocket from 'ws';

const subtle = webcrypto.subtle;
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

export async function pairingCode(hostKey, viewerKey) {
  const both = Buffer.concat([Buffer.from(hostKey, 'base64'), Buffer.from(viewerKey, 'base64')]);
  const digest = new DataView(await subtle.digest('SHA-256', both));
  const digits = String(digest.getUint32(0) % 1_000_000).padStart(6, '0');
  return `${digits.slice(0, 3)} ${digits.slice(3)}`;
}

export async function makeViewerKeys() {
  const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  return { privateKey: pair.privateKey, publicKey: b64(new Uint8Array(await subtle.exportKey('raw', pair.publicKey))) };
}

export async function sealWith(key, plain) {
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const cipher = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, plain));
  return Buffer.concat([iv, cipher]);
}

export class ViewerStandIn {
  constructor(ws, keys) {
    this.ws = ws;
    this.keys = keys;
    this.key = null;
    this.hostKey = '';
    this.code = '';
    /** Every host key seen, in order. */
    this.hostKeys = [];
    /** Output bytes per pane index ('active' for unframed output). */
    this.output = new Map();
    this.outputFrames = 0;
    this.outputBytes = 0;
    this.onOutput = null;
    this.controls = [];
    /** When each control message arrived, in milliseconds, beside `controls`. */
    this.controlTimes = [];
    this.texts = [];
    this.chain = Promise.resolve();
    this.closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() })));
    ws.on('message', (data, isBinary) => {
      this.chain = this.chain.then(() => this.receive(data, isBinary)).catch(() => {});
    });
  }

  static async join(origin, sessionId, { keys } = {}) {
    const url = new URL('/api/relay/connect', origin);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = new URLSearchParams({ session: sessionId, role: 'viewer' }).toString();
    // The keys first: the socket's open event must not fire before anyone listens for it.
    const own = keys ?? (await makeViewerKeys());
    const ws = new WebSocket(url);
    const opened = new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    const viewer = new ViewerStandIn(ws, own);
    await opened;
    viewer.sendText(JSON.stringify({ type: 'key-exchange', publicKey: viewer.keys.publicKey }));
    return viewer;
  }

  sendText(text) {
    this.ws.send(text);
  }

  async receive(data, isBinary) {
    if (isBinary) {
      if (!this.key) return;
      const sealed = new Uint8Array(data);
      const plain = new Uint8Array(await subtle.decrypt({ name: 'AES-GCM', iv: sealed.slice(0, 12) }, this.key, sealed.slice(12)));
      this.lastSealedOutput = Buffer.from(sealed);
      this.outputFrames += 1;
      this.outputBytes += plain.length;
      if (this.onOutput) this.onOutput(plain);
      else this.append('active', plain);
      return;
    }
    const text = data.toString('utf8');
    this.texts.push(text);
    const frame = JSON.parse(text);
    if (frame.type === 'key-exchange' && frame.publicKey !== this.hostKey) {
      this.hostKey = frame.publicKey;
      this.hostKeys.push(frame.publicKey);
      const host = await subtle.importKey('raw', unb64(frame.publicKey), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
      const bits = await subtle.deriveBits({ name: 'ECDH', public: host }, this.keys.privateKey, 256);
      this.key = await subtle.importKey('raw', bits, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
      this.code = await pairingCode(frame.publicKey, this.keys.publicKey);
      this.sendText(JSON.stringify({ type: 'key-exchange', publicKey: this.keys.publicKey }));
    } else if (frame.type === 'control' && this.key) {
      const sealed = unb64(frame.payload);
      const plain = await subtle.decrypt({ name: 'AES-GCM', iv: sealed.slice(0, 12) }, this.key, sealed.slice(12));
      this.controls.push(JSON.parse(Buffer.from(plain).toString('utf8')));
      this.controlTimes.push(Date.now());
    }
  }

  append(pane, bytes) {
    const old = this.output.get(pane) ?? Buffer.alloc(0);
    this.output.set(pane, Buffer.concat([old, Buffer.from(bytes)]));
  }

  text(pane = 'active') {
    return (this.output.get(pane) ?? Buffer.alloc(0)).toString('utf8');
  }

  /** Seals bytes for the host; answers the sealed frame too, so a test can replay it. */
  async sendInput(text) {
    const sealed = await sealWith(this.key, typeof text === 'string' ? Buffer.from(text) : text);
    this.ws.send(sealed, { binary: true });
    return sealed;
  }

  async sendControl(message) {
    const sealed = await sealWith(this.key, Buffer.from(JSON.stringify(message)));
    const frame = JSON.stringify({ type: 'control', payload: b64(sealed) });
    this.ws.send(frame);
    return frame;
  }

  lastControl(type) {
    return this.controls.findLast((message) => message.type === type);
  }

  async waitFor(predicate, what, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const value = await predicate();
      if (value) return value;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error(`viewer: timed out waiting for ${what}`);
  }

  close() {
    this.ws.close();
  }
}
