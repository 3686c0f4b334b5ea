// The page side of pendra's bridge, put into every window's top frame before the page's own
// scripts run. It offers window.__PENDRA__: invoke (named commands), Channel (ordered streams
// from the native side) and events. Messages carry a per-window token that only this script
// knows, so a frame the page did not build cannot call commands.
(() => {
  'use strict';
  // Only the top frame of the application's own pages gets the bridge.
  if (window !== window.top || window.__PENDRA__ || location.protocol !== 'pendra:') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.pendra;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const token = '__PENDRA_TOKEN__';
  const label = '__PENDRA_LABEL__';

  const describe = (error) =>
    typeof error === 'string' ? error : error && error.message ? error.message : String(error);

  function bytesToBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  // Commands: the promise resolves with the JSON result or rejects with the error text.
  function invoke(cmd, args) {
    // The message is built as one literal, never by assignment, so a setter a page script
    // puts on Object.prototype never sees the token.
    let message;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = { token, cmd: String(cmd), bytes: bytesToBase64(view) };
      } else {
        message = { token, cmd: String(cmd), args: JSON.stringify(args === undefined || args === null ? {} : args) };
      }
    } catch (error) {
      return Promise.reject(describe(error));
    }
    return post(message).then(
      (text) => {
        const reply = typeof text === 'string' ? JSON.parse(text) : text;
        if (reply && Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
        throw reply && Object.prototype.hasOwnProperty.call(reply, 'err') ? reply.err : 'invalid reply';
      },
      (error) => {
        throw describe(error);
      },
    );
  }

  // Channels. Ids start at a random point so a reloaded page never meets its predecessor's.
  const seed = new Uint32Array(1);
  crypto.getRandomValues(seed);
  let nextChannelId = seed[0] * 1024;
  // Acknowledge in steps well below the native side's window, so the stream never stalls.
  const ACK_STEP = 256 * 1024;
  const decoder = new TextDecoder();
  const fromBase64 =
    typeof Uint8Array.fromBase64 === 'function'
      ? (text) => Uint8Array.fromBase64(text)
      : (text) => {
          const binary = atob(text);
          const bytes = new Uint8Array(binary.length);
          for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
          return bytes;
        };
  // The open channels by id, and how the native side hands one of them a piece of its stream
  // (a Uint8Array from pendra's web process extension, else base64 text) or its end (null).
  const open = new Map();
  let pushPiece = null;

  class Channel {
    #id = ++nextChannelId;
    #opened = false;
    #handler = null;
    #queued = [];
    #closed = false;
    #paused = false;
    #pieces = []; // pieces of the stream that came while paused (null: the end)
    #taken = 0; // frame bytes received, preamble excluded
    #acknowledged = 0;
    // The frame being read: its header so far, then its payload.
    #header = new Uint8Array(5);
    #headerFill = 0;
    #kind = 0;
    #target = null;
    #fill = 0;
    onclose = null;

    static {
      pushPiece = (id, piece) => {
        const channel = open.get(id);
        if (!channel) return;
        if (piece === null) channel.#take(null);
        else channel.#take(piece instanceof Uint8Array ? piece : fromBase64(String(piece)));
      };
    }

    constructor(onmessage) {
      if (onmessage) this.onmessage = onmessage;
    }
    get id() {
      return this.#id;
    }
    get onmessage() {
      return this.#handler;
    }
    set onmessage(handler) {
      this.#handler = handler;
      if (handler) {
        const queued = this.#queued;
        this.#queued = [];
        for (const message of queued) handler(message);
      }
    }
    toJSON() {
      if (!this.#opened) {
        this.#opened = true;
        this.#open();
      }
      return '__CHANNEL__:' + this.#id;
    }
    #deliver(message) {
      if (this.#handler) this.#handler(message);
      else this.#queued.push(message);
    }
    // While paused the stream is not read: the page stops acknowledging, so the native sender
    // waits, and the program behind it waits on its own writes, instead of the page queueing
    // everything it is sent. Messages already received are still delivered.
    pause() {
      this.#paused = true;
    }
    resume() {
      this.#paused = false;
      while (this.#pieces.length > 0 && !this.#paused) this.#read(this.#pieces.shift());
      this.#acknowledge(true);
    }
    // Tells the native side how much this page has taken in; it sends at most a window's
    // worth ahead of that. A paused channel does not acknowledge, which holds the sender.
    #acknowledge(force) {
      if (this.#paused || this.#taken === this.#acknowledged) return;
      if (!force && this.#taken - this.#acknowledged < ACK_STEP) return;
      this.#acknowledged = this.#taken;
      post({ token, ack: this.#id, consumed: this.#taken }).catch(() => {});
    }
    get paused() {
      return this.#paused;
    }
    #open() {
      open.set(this.#id, this);
      post({ token, push: this.#id }).catch((error) => {
        console.error('pendra channel', this.#id, describe(error));
        this.#end();
      });
    }
    #take(piece) {
      if (this.#closed) return;
      if (this.#paused || this.#pieces.length > 0) this.#pieces.push(piece);
      else this.#read(piece);
    }
    #end() {
      if (this.#closed) return;
      this.#closed = true;
      this.#pieces = [];
      open.delete(this.#id);
      if (this.onclose) this.onclose();
    }
    #emit(kind, payload) {
      if (kind === 0) return;
      this.#taken += 5 + payload.length;
      if (kind === 1) this.#deliver(JSON.parse(decoder.decode(payload)));
      else if (kind === 2) this.#deliver({ data: payload });
      this.#acknowledge(false);
    }
    // Frames: kind (1 byte), length (4 bytes, little endian), payload. A frame may span pieces.
    #read(chunk) {
      if (chunk === null) {
        this.#end();
        return;
      }
      try {
        let at = 0;
        while (at < chunk.length) {
          if (this.#target === null) {
            const take = Math.min(5 - this.#headerFill, chunk.length - at);
            this.#header.set(chunk.subarray(at, at + take), this.#headerFill);
            this.#headerFill += take;
            at += take;
            if (this.#headerFill < 5) break;
            this.#headerFill = 0;
            const header = this.#header;
            this.#kind = header[0];
            const length = (header[1] | (header[2] << 8) | (header[3] << 16) | (header[4] << 24)) >>> 0;
            if (chunk.length - at >= length) {
              this.#emit(this.#kind, chunk.subarray(at, at + length));
              at += length;
              continue;
            }
            this.#target = new Uint8Array(length);
            this.#fill = 0;
          }
          const take = Math.min(this.#target.length - this.#fill, chunk.length - at);
          this.#target.set(chunk.subarray(at, at + take), this.#fill);
          this.#fill += take;
          at += take;
          if (this.#fill === this.#target.length) {
            const payload = this.#target;
            this.#target = null;
            this.#emit(this.#kind, payload);
          }
        }
      } catch (error) {
        console.error('pendra channel', this.#id, describe(error));
        this.#end();
      }
    }
    get closed() {
      return this.#closed;
    }
  }

  // Events from the native side, to this window or to every window. The native side sends a
  // window only the events its page listens to, and listening is a shell command that the
  // permission tables govern. The handler is in place before the native side knows of it, so
  // no event sent after the registration is missed.
  const listeners = new Map();
  let nextLocalId = 1;
  function listen(event, handler) {
    const local = -nextLocalId++; // negative until the native id replaces it
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(local, handler);
    const drop = () => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(local);
    };
    return invoke('plugin:event|listen', { event }).then(
      (id) => {
        const forEvent = listeners.get(event);
        if (forEvent && forEvent.has(local)) {
          forEvent.delete(local);
          forEvent.set(id, handler);
        }
        return id;
      },
      (error) => {
        drop();
        throw error;
      },
    );
  }
  function unlisten(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
    return invoke('plugin:event|unlisten', { event, eventId: id });
  }
  function emit(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handlerOfEvent of Array.from(forEvent.values())) {
      try {
        handlerOfEvent({ event, payload, windowLabel: label });
      } catch (error) {
        console.error('pendra event', event, describe(error));
      }
    }
  }

  Object.defineProperty(window, '__PENDRA__', {
    value: Object.freeze({ invoke, Channel, listen, unlisten, __emit: emit, __push: pushPiece, windowLabel: label }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
