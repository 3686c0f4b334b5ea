// The page side of the native bridge (the script the shell puts into every window), run in node
// with a stand-in window: what a channel hands its handler when the web process extension copies
// pieces into buffers the page lends it, and when those buffers may be lent again.
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const source = readFileSync(new URL('../../app/platform/gtk/bridge.js', import.meta.url), 'utf8');

interface Message {
  data?: Uint8Array;
  done?: () => void;
}
interface TestChannel {
  id: number;
  returnsData: boolean;
  pause(): void;
  resume(): void;
  toJSON(): string;
  closed: boolean;
}
interface Bridge {
  Channel: new (onmessage?: (message: Message) => void) => TestChannel;
  __push(id: number, piece: Uint8Array | string | null): void;
  __lend(id: number, size: number): Uint8Array | null;
}

function loadBridge(): Bridge {
  const window: Record<string, unknown> = {
    webkit: { messageHandlers: { pendra: { postMessage: () => Promise.resolve('{"ok":null}') } } },
  };
  window.top = window;
  new Function('window', 'location', source)(window, { protocol: 'pendra:' });
  return window.__PENDRA__ as Bridge;
}

/** One frame of the stream: kind 2 (bytes), little-endian length, payload. */
function frame(payload: ArrayLike<number>): number[] {
  const n = payload.length;
  const bytes = new Array<number>(5 + n);
  bytes[0] = 2;
  bytes[1] = n & 255;
  bytes[2] = (n >> 8) & 255;
  bytes[3] = (n >> 16) & 255;
  bytes[4] = n >>> 24;
  for (let i = 0; i < n; i++) bytes[5 + i] = payload[i] as number;
  return bytes;
}

/** A channel of a fresh bridge that gives its messages back, and what it was handed. */
function openChannel(returnsData = true) {
  const bridge = loadBridge();
  const messages: Message[] = [];
  const channel = new bridge.Channel((message) => messages.push(message));
  channel.returnsData = returnsData;
  channel.toJSON(); // opens it, as passing it to a command does
  /** What the extension does with a piece: into a lent buffer when there is one. */
  const push = (bytes: ArrayLike<number>): Uint8Array | null => {
    const lent = bridge.__lend(channel.id, bytes.length);
    if (lent === null) {
      bridge.__push(channel.id, Uint8Array.from(bytes));
      return null;
    }
    lent.set(bytes);
    bridge.__push(channel.id, lent);
    return lent;
  };
  return { bridge, channel, messages, push };
}

const texts = (messages: Message[]) => messages.map((m) => Array.from(m.data ?? []));

/** A small deterministic generator, so a failing order can be replayed. */
function random(seed: number) {
  let state = seed;
  return (below: number) => {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    return state % below;
  };
}

describe('buffers lent for pieces', () => {
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => errors.mockRestore());

  it.each([
    ['small pieces given back at once', 1, 2000, 0],
    ['small pieces held a while, out of order', 2, 2000, 40],
    ['pieces up to a whole buffer held a while', 3, 256 * 1024 - 5, 12],
  ])('never changes bytes a message still holds: %s', (_, seed, largest, holding) => {
    const { messages, push } = openChannel();
    const next = random(seed);
    const held: { message: Message; bytes: Uint8Array }[] = [];
    const buffers = new Set<ArrayBufferLike>();
    let sent = 0;
    const giveBack = (count: number) => {
      while (held.length > count) {
        const [entry] = held.splice(next(held.length), 1);
        if (!entry) break;
        expect(Buffer.from(entry.message.data ?? []).equals(entry.bytes)).toBe(true);
        entry.message.done?.();
      }
    };
    for (let piece = 0; piece < 120; piece++) {
      const frames = Array.from({ length: 1 + next(3) }, () => {
        const payload = Buffer.alloc(1 + next(Math.floor(largest / 3)));
        for (let i = 0; i < payload.length; i += 97)
          payload.fill(next(256), i, Math.min(payload.length, i + 97));
        return payload;
      });
      const before = messages.length;
      const lent = push(frames.flatMap(frame));
      if (lent) buffers.add(lent.buffer);
      sent += frames.length;
      for (const [k, bytes] of frames.entries()) {
        const message = messages[before + k] as Message;
        held.push({ message, bytes });
      }
      giveBack(holding);
    }
    giveBack(0);
    expect(messages.length).toBe(sent);
    expect(buffers.size).toBeGreaterThan(0);
    expect(buffers.size).toBeLessThanOrEqual(holding === 0 ? 1 : 40);
    expect(errors).not.toHaveBeenCalled();
  });

  it('a frame split across pieces is a copy that holds nothing', () => {
    const { messages, push } = openChannel();
    const split = frame([7, 8, 9]);
    const first = push(split.slice(0, 6));
    push(split.slice(6));
    expect(texts(messages)).toEqual([[7, 8, 9]]);
    expect(messages[0]?.data?.buffer).not.toBe(first?.buffer);
    // Nothing holds the buffer: the next piece goes to its start.
    expect(push(frame([1]))?.byteOffset).toBe(0);
  });

  it.each([
    ['a channel that does not give messages back', false],
    ['a piece larger than a buffer', true],
  ])('lends nothing to %s, and its pieces arrive the same', (_, returnsData) => {
    const { bridge, channel, messages, push } = openChannel(returnsData);
    const size = returnsData ? 256 * 1024 + 1 : 4;
    expect(bridge.__lend(channel.id, size)).toBeNull();
    push(frame([9, 9]));
    expect(texts(messages).at(-1)).toEqual([9, 9]);
    if (!returnsData) expect(messages.at(-1)?.done).toBeUndefined();
  });

  it('runs out of buffers into new arrays, losing nothing, and lends again after', () => {
    const { messages, push } = openChannel();
    const whole = 256 * 1024 - 5;
    const lent: (Uint8Array | null)[] = [];
    for (let i = 0; i < 46; i++) lent.push(push(frame(new Uint8Array(whole).fill(i))));
    expect(lent.filter((view) => view === null).length).toBe(46 - 40);
    expect(messages.map((m) => [m.data?.length, m.data?.[0], m.data?.[whole - 1]])).toEqual(
      Array.from({ length: 46 }, (_, i) => [whole, i, i]),
    );
    for (const message of messages) message.done?.();
    expect(push(frame([99]))).not.toBeNull();
    expect(errors).not.toHaveBeenCalled();
  });

  it('logs a message given back twice or a buffer that came back detached, and goes on', () => {
    const { messages, push } = openChannel();
    const first = push(frame([1]));
    messages[0]?.done?.();
    messages[0]?.done?.();
    expect(errors).toHaveBeenCalledWith('pendra channel: a message was given back twice');
    // Given back once only: a held message keeps its bytes.
    push(frame([2]));
    push(frame([3]));
    expect(texts(messages.slice(1))).toEqual([[2], [3]]);
    // The page transfers the buffer away while messages still hold it.
    structuredClone(first?.buffer, { transfer: [first?.buffer as ArrayBuffer] });
    messages[1]?.done?.();
    messages[2]?.done?.();
    expect(errors).toHaveBeenCalledWith(
      'pendra channel: a lent buffer came back detached; it is dropped',
    );
    const next = push(frame([4]));
    expect(next?.byteLength).toBe(6);
    expect(texts(messages.slice(3))).toEqual([[4]]);
  });

  it('holds the buffers of pieces that wait while paused, and lets them go when it ends', () => {
    const { bridge, channel, messages, push } = openChannel();
    channel.pause();
    push(frame([1]));
    push(frame([2]));
    expect(messages).toEqual([]);
    channel.resume();
    expect(texts(messages)).toEqual([[1], [2]]);
    for (const message of messages) message.done?.();

    // A handler that throws ends its channel; the pieces waiting behind are let go of.
    const failing = new bridge.Channel((message) => {
      if (message.data?.[0] === 13) throw new Error('handler failed');
      message.done?.();
    });
    failing.returnsData = true;
    failing.toJSON();
    failing.pause();
    for (const value of [13, 14, 15]) {
      const lent = bridge.__lend(failing.id, 6) as Uint8Array;
      lent.set(frame([value]));
      bridge.__push(failing.id, lent);
    }
    failing.resume();
    expect(failing.closed).toBe(true);
    expect(errors).toHaveBeenCalled();
    // Only the failed message's own hold is never given back: pieces go on into lent memory.
    expect(push(frame([3]))).not.toBeNull();
    expect(texts(messages.slice(2))).toEqual([[3]]);
  });

  it('keeps holding a piece whose handler read the waiting pieces inside its own read', () => {
    const { channel, messages, push } = openChannel();
    let resumedInside = false;
    channel.pause();
    push([...frame([1]), ...frame([2])]);
    push(frame([3]));
    const original = messages.push.bind(messages);
    messages.push = (...added: Message[]) => {
      const length = original(...added);
      if (!resumedInside) {
        resumedInside = true;
        channel.pause();
        channel.resume(); // reads [3] before the rest of the first piece
      }
      return length;
    };
    channel.resume();
    const second = messages.find((m) => m.data?.[0] === 2) as Message;
    for (const message of messages) if (message !== second) message.done?.();
    push(frame([9]));
    push(frame([9]));
    expect(Array.from(second.data ?? [])).toEqual([2]);
  });

  it('takes back a buffer lent for a push that never came', () => {
    const { bridge, channel, messages, push } = openChannel();
    const lost = bridge.__lend(channel.id, 3);
    const next = push(frame([1]));
    expect(next?.buffer).toBe(lost?.buffer);
    expect(next?.byteOffset).toBe(0);
    expect(texts(messages)).toEqual([[1]]);
  });
});
