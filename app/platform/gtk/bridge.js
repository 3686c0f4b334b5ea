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
  let returnsData = null; // (channel) => whether its handler gives byte messages back

  // Buffers this page lends the web process extension to copy pieces into, for channels whose
  // handler gives each byte message back (done()) once it no longer needs the bytes. A flood
  // then reuses a few buffers instead of making, zeroing and collecting a new array for every
  // piece. Pieces are laid one after the other in the buffer being filled; a buffer is filled
  // again from its start once nothing holds a view of it. When none is free the extension makes
  // a new array as before, so a handler that holds on to its messages costs memory, never
  // output. Buffers left free for a while are dropped.
  const LEND_BYTES = 256 * 1024;
  const LEND_LIMIT = 40;
  const LEND_IDLE_MS = 5000;
  // A buffer: its memory, the bytes laid in it so far, and the views of it still held.
  const freeBuffers = [];
  let filling = null; // the buffer the next pieces go into
  let lentBuffers = 0; // made and not dropped, free or not
  let lentView = null; // handed to the extension for the next push, and its buffer
  let lentFrom = null;
  let lastLend = 0;
  let trimTimer = 0;

  function trimBuffers() {
    trimTimer = 0;
    if (freeBuffers.length === 0) return;
    const idle = performance.now() - lastLend;
    if (idle < LEND_IDLE_MS) {
      trimTimer = setTimeout(trimBuffers, LEND_IDLE_MS - idle);
      return;
    }
    lentBuffers -= freeBuffers.length;
    freeBuffers.length = 0;
  }

  // Nothing holds a view of `lent` any more: it is filled again, from its start.
  function recycle(lent) {
    if (lent.memory.byteLength !== LEND_BYTES) {
      // Detached (transferred away by the page): it cannot be lent again.
      console.error('pendra channel: a lent buffer came back detached; it is dropped');
      lentBuffers--;
      if (filling === lent) filling = null;
      return;
    }
    lent.used = 0;
    if (filling === lent) return;
    if (freeBuffers.includes(lent)) {
      console.error('pendra channel: a lent buffer was given back twice; the second is ignored');
      return;
    }
    freeBuffers.push(lent);
    if (trimTimer === 0) trimTimer = setTimeout(trimBuffers, LEND_IDLE_MS);
  }

  function release(lent) {
    if (--lent.holds === 0) recycle(lent);
  }

  // A view of free memory for the next piece of channel `id`, `size` bytes long, or null.
  function lend(id, size) {
    // A view lent for a push that never came (the extension failed between the two) is free.
    if (lentView !== null) {
      lentView = null;
      release(lentFrom);
      lentFrom = null;
    }
    const channel = open.get(id);
    if (!channel || !returnsData(channel) || !(size > 0 && size <= LEND_BYTES)) return null;
    if (filling === null || filling.used + size > LEND_BYTES) {
      const full = filling;
      filling = freeBuffers.pop() ?? null;
      if (filling === null && lentBuffers < LEND_LIMIT) {
        filling = { memory: new ArrayBuffer(LEND_BYTES), used: 0, holds: 0 };
        lentBuffers++;
      }
      if (full !== null && full.holds === 0) recycle(full);
      if (filling === null) return null;
    }
    lastLend = performance.now();
    lentView = new Uint8Array(filling.memory, filling.used, size);
    lentFrom = filling;
    filling.used += size;
    filling.holds++;
    return lentView;
  }

  // A piece in a lent buffer: held by the channel until it is read, and by each byte message
  // that is a view of it until that message is done.
  class Loan {
    constructor(lent) {
      this.lent = lent;
    }
    release() {
      release(this.lent);
    }
    // What a byte message's handler calls once; a second call is logged and changes nothing.
    doneOnce() {
      const lent = this.lent;
      lent.holds++;
      let done = false;
      return () => {
        if (done) {
          console.error('pendra channel: a message was given back twice');
          return;
        }
        done = true;
        release(lent);
      };
    }
  }
  const nothingToGiveBack = () => {};

  class Channel {
    #id = ++nextChannelId;
    #opened = false;
    #handler = null;
    #queued = [];
    #closed = false;
    #paused = false;
    #pieces = []; // pieces of the stream that came while paused (null: the end)
    #loans = new Map(); // the loan of each waiting piece that is in a lent buffer
    #returnsData = false;
    #taken = 0; // frame bytes received, preamble excluded
    #acknowledged = 0;
    // The frame being read: its header so far, then its payload.
    #header = new Uint8Array(5);
    #headerFill = 0;
    #kind = 0;
    #target = null;
    #fill = 0;
    #loan = null; // of the piece being read
    onclose = null;

    static {
      pushPiece = (id, piece) => {
        let loan = null;
        if (piece !== null && piece === lentView) {
          loan = new Loan(lentFrom);
          lentView = null;
          lentFrom = null;
        }
        const channel = open.get(id);
        if (!channel) {
          if (loan) loan.release();
          return;
        }
        if (loan && !channel.#returnsData) {
          // Lent for another channel: this one's handler would never give it back.
          piece = piece.slice();
          loan.release();
          loan = null;
        }
        if (piece === null) channel.#take(null, null);
        else channel.#take(piece instanceof Uint8Array ? piece : fromBase64(String(piece)), loan);
      };
      returnsData = (channel) => channel.#returnsData;
    }

    constructor(onmessage) {
      if (onmessage) this.onmessage = onmessage;
    }
    get id() {
      return this.#id;
    }
    // Set by a handler that calls each byte message's done() once it no longer needs its data:
    // until then the data may be a view of a buffer that later pieces are copied into.
    get returnsData() {
      return this.#returnsData;
    }
    set returnsData(value) {
      this.#returnsData = value === true;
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
      while (this.#pieces.length > 0 && !this.#paused) {
        const piece = this.#pieces.shift();
        const loan = this.#loans.get(piece) ?? null;
        if (loan) this.#loans.delete(piece);
        this.#readLent(piece, loan);
      }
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
    #take(piece, loan) {
      if (this.#closed) {
        if (loan) loan.release();
        return;
      }
      if (this.#paused || this.#pieces.length > 0) {
        this.#pieces.push(piece);
        if (loan) this.#loans.set(piece, loan);
      } else {
        this.#readLent(piece, loan);
      }
    }
    // Reads a piece; the views its messages hold keep a lent buffer from being lent again.
    #readLent(piece, loan) {
      // A handler that resumes the channel reads waiting pieces inside this one's read.
      const outer = this.#loan;
      this.#loan = loan;
      try {
        this.#read(piece);
      } finally {
        this.#loan = outer;
        if (loan) loan.release();
      }
    }
    #end() {
      if (this.#closed) return;
      this.#closed = true;
      this.#pieces = [];
      for (const loan of this.#loans.values()) loan.release();
      this.#loans.clear();
      open.delete(this.#id);
      if (this.onclose) this.onclose();
    }
    // `lent`: the payload is a view of the piece being read (else a copy of its own).
    #emit(kind, payload, lent) {
      if (kind === 0) return;
      this.#taken += 5 + payload.length;
      if (kind === 1) this.#deliver(JSON.parse(decoder.decode(payload)));
      else if (kind === 2 && !this.#returnsData) this.#deliver({ data: payload });
      else if (kind === 2) {
        const done = lent && this.#loan ? this.#loan.doneOnce() : nothingToGiveBack;
        this.#deliver({ data: payload, done });
      }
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
              this.#emit(this.#kind, chunk.subarray(at, at + length), true);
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
            this.#emit(this.#kind, payload, false);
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
    value: Object.freeze({ invoke, Channel, listen, unlisten, __emit: emit, __push: pushPiece, __lend: lend, windowLabel: label }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
