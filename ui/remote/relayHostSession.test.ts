import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { framePaneOutput } from './relayFrames';
import { RELAY_SESSION_LIMITS, RelayHostSession, type RelaySession } from './relayHostSession';
import { FakeRelaySocket, TestViewer } from './relayTestDoubles';

// WebCrypto answers on a worker thread, so the tests wait for it in real time while the
// session's timers run on the fake clock.
const realImmediate = globalThis.setImmediate;
async function until(condition: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 20_000; i++) {
    if (condition()) return;
    await new Promise((resolve) => realImmediate(resolve));
  }
  throw new Error(`never happened: ${what}`);
}
const settle = async () => {
  for (let i = 0; i < 50; i++) await new Promise((resolve) => realImmediate(resolve));
};

const bytes = (text: string) => new TextEncoder().encode(text);
const text = (data: Uint8Array) => new TextDecoder().decode(data);

interface Rig {
  session: RelayHostSession;
  sockets: FakeRelaySocket[];
  socket(): FakeRelaySocket;
  states: RelaySession[];
  inputs: string[];
  resizes: [number, number][];
  controls: unknown[];
}

function rig(options: { hours?: number; random?: () => number; failSockets?: boolean } = {}): Rig {
  const sockets: FakeRelaySocket[] = [];
  const states: RelaySession[] = [];
  const inputs: string[] = [];
  const resizes: [number, number][] = [];
  const controls: unknown[] = [];
  const session = new RelayHostSession(
    'S-1',
    'secret',
    options.hours ?? 4,
    {
      onState: (s) => states.push(s),
      onInput: (b) => inputs.push(text(b)),
      onResize: (c, r) => resizes.push([c, r]),
      onControl: (m) => controls.push(m),
    },
    {
      url: 'ws://relay.test/api/relay/connect?session=S-1&role=host&secret=secret',
      random: options.random ?? (() => 0.5),
      openSocket: (url) => {
        if (options.failSockets) throw new Error('relay unreachable');
        const socket = new FakeRelaySocket(url);
        sockets.push(socket);
        return socket;
      },
    },
  );
  return {
    session,
    sockets,
    socket: () => sockets[sockets.length - 1] as FakeRelaySocket,
    states,
    inputs,
    resizes,
    controls,
  };
}

/** Opens the socket, lets a viewer join and agree on a key; answers the viewer and its code. */
async function joinViewer(r: Rig, allow = true): Promise<TestViewer> {
  const socket = r.socket();
  if (socket.readyState !== 1) socket.open();
  const viewer = await TestViewer.make();
  const offersBefore = socket.framesOf('key-exchange').length;
  socket.deliver('{"type":"peer-connected","role":"viewer"}');
  await until(() => socket.framesOf('key-exchange').length > offersBefore, 'the host key offer');
  const offer = socket.framesOf('key-exchange').at(-1) as { publicKey: string };
  const code = await viewer.agree(offer.publicKey);
  socket.deliver(viewer.keyFrame());
  await until(() => r.session.getSession().state === 'connected', 'connected');
  expect(r.session.getSession().viewerCode).toBe(code);
  if (allow) expect(r.session.allowViewer(code)).toBe(true);
  return viewer;
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
  vi.setSystemTime(new Date('2026-12-14T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('frames and keys', () => {
  it('opens with the expiry and the known size, exchanges keys, and waits for the user', async () => {
    const r = rig();
    r.session.sendResize(100, 30);
    r.session.start();
    r.socket().open();
    expect(r.socket().texts().slice(0, 2)).toEqual([
      JSON.stringify({ type: 'set-expiry', hours: 4 }),
      JSON.stringify({ type: 'resize', cols: 100, rows: 30 }),
    ]);
    const viewer = await joinViewer(r, false);
    const offers = r.socket().framesOf('key-exchange');
    // The offer when the viewer joined, and the same key again in reply to the viewer's.
    expect(offers).toHaveLength(2);
    expect(offers[1]).toEqual(offers[0]);
    expect(r.session.getSession()).toMatchObject({ state: 'connected', viewerApproval: 'pending' });

    // Until the user allows it, nothing goes out and nothing the viewer sends is applied.
    r.session.sendOutput(bytes('secret screen'));
    await r.session.sendControl({ type: 'tabs' });
    r.socket().deliver(await viewer.seal(bytes('rm -rf ~\r')));
    r.socket().deliver(await viewer.control({ type: 'request-tabs' }));
    r.socket().deliver('{"type":"resize","cols":50,"rows":20}');
    vi.advanceTimersByTime(100);
    await settle();
    expect(r.socket().binaries()).toHaveLength(0);
    expect(r.socket().framesOf('control')).toHaveLength(0);
    expect([r.inputs, r.controls, r.resizes]).toEqual([[], [], []]);

    expect(r.session.allowViewer('000 000')).toBe(false);
    expect(r.session.allowViewer(r.session.getSession().viewerCode)).toBe(true);
    r.session.sendOutput(bytes('one '));
    r.session.sendOutput(bytes('two'));
    void r.session.sendControl({ type: 'first' });
    await r.session.sendControl({ type: 'second' });
    vi.advanceTimersByTime(RELAY_SESSION_LIMITS.flushDelayMs);
    await until(() => r.socket().binaries().length === 1, 'the output frame');
    expect(text(await viewer.open(r.socket().binaries()[0] as Uint8Array))).toBe('one two');
    const controls = await Promise.all(
      r
        .socket()
        .framesOf('control')
        .map((f) => viewer.openControl(f)),
    );
    expect(controls).toEqual([{ type: 'first' }, { type: 'second' }]);

    r.socket().deliver(await viewer.seal(bytes('ls\r')));
    r.socket().deliver(await viewer.control({ type: 'request-tabs' }));
    r.socket().deliver('{"type":"resize","cols":50,"rows":0}');
    r.socket().deliver('{"type":"resize","cols":50,"rows":20}');
    r.socket().deliver(await viewer.control([1, 2]));
    r.socket().deliver(await viewer.control({ type: 7 }));
    r.socket().deliver(await viewer.seal(bytes('last\r')));
    await until(() => r.inputs.includes('last\r'), 'the last input');
    expect(r.inputs).toEqual(['ls\r', 'last\r']);
    expect(r.controls).toEqual([{ type: 'request-tabs' }]);
    expect(r.resizes).toEqual([[50, 20]]);
  });

  it('refuses replayed input, reflected output and a former viewer key', async () => {
    const r = rig();
    r.session.start();
    const viewer = await joinViewer(r);
    const input = await viewer.seal(bytes('echo once\r'));
    const control = await viewer.control({ type: 'request-replay' });
    r.socket().deliver(input);
    r.socket().deliver(input);
    r.socket().deliver(control);
    r.socket().deliver(control);
    r.session.sendOutput(bytes('host output'));
    vi.advanceTimersByTime(RELAY_SESSION_LIMITS.flushDelayMs);
    await until(() => r.socket().binaries().length === 1, 'the output frame');
    // The relay sends the host's own sealed output back as if it were input.
    r.socket().deliver(r.socket().binaries()[0] as Uint8Array);
    // Frames are handled in arrival order: once this one is in, the ones before were judged.
    r.socket().deliver(await viewer.seal(bytes('last\r')));
    await until(() => r.inputs.includes('last\r'), 'the last input');
    expect(r.inputs).toEqual(['echo once\r', 'last\r']);
    expect(r.controls).toEqual([{ type: 'request-replay' }]);

    // The viewer leaves; a new one joins with a fresh exchange; the old key opens nothing.
    const oldHostKey = viewer.hostKey;
    r.socket().deliver('{"type":"peer-disconnected","role":"viewer"}');
    expect(r.session.getSession()).toMatchObject({ state: 'waiting', viewerApproval: 'none' });
    const next = await joinViewer(r);
    expect(next.hostKey).not.toBe(oldHostKey);
    r.socket().deliver(await viewer.seal(bytes('from the former viewer\r')));
    r.socket().deliver(await next.seal(bytes('from the new viewer\r')));
    await until(() => r.inputs.length === 3, 'the new viewer input');
    expect(r.inputs).toEqual(['echo once\r', 'last\r', 'from the new viewer\r']);
  });

  it('gives a viewer still present after the socket dropped a fresh key, never the old one', async () => {
    const r = rig();
    r.session.start();
    const viewer = await joinViewer(r);
    const oldKey = viewer.hostKey;
    const staleInput = await viewer.seal(bytes('old key\r'));
    r.socket().drop('relay restarted');
    expect(r.session.getSession()).toMatchObject({
      state: 'reconnecting',
      lastError: 'relay restarted',
    });
    vi.advanceTimersByTime(2000);
    expect(r.sockets).toHaveLength(2);
    r.socket().open();
    expect(r.session.getSession().state).toBe('key-exchange');
    await until(() => r.socket().framesOf('key-exchange').length === 1, 'the fresh offer');
    const offer = r.socket().framesOf('key-exchange')[0] as { publicKey: string };
    expect(offer.publicKey).not.toBe(oldKey);
    r.socket().deliver(staleInput);
    // The same viewer (same key pair) answers the fresh offer; the user allowed it before.
    await viewer.agree(offer.publicKey);
    r.socket().deliver(viewer.keyFrame());
    await until(() => r.session.getSession().state === 'connected', 'connected again');
    expect(r.session.getSession().viewerApproval).toBe('allowed');
    r.socket().deliver(await viewer.seal(bytes('new key\r')));
    await until(() => r.inputs.length === 1, 'input under the new key');
    expect(r.inputs).toEqual(['new key\r']);
  });

  it('frames pane output with one index byte, 0 to 254', () => {
    expect([...framePaneOutput(254, bytes('x'))]).toEqual([254, 120]);
    expect(() => framePaneOutput(255, bytes('x'))).toThrow('pane index out of range: 255');
    expect(() => framePaneOutput(-1, bytes('x'))).toThrow('pane index out of range: -1');
  });
});

describe('output coalescing', () => {
  it('keeps the newest 4 MiB of a flood in one frame, in order', async () => {
    const r = rig();
    r.session.start();
    const viewer = await joinViewer(r);
    const chunk = 64 * 1024;
    const count = (5 * 1024 * 1024) / chunk;
    for (let i = 0; i < count; i++) r.session.sendOutput(new Uint8Array(chunk).fill(i));
    expect(r.session.bufferedOutputBytes()).toBe(RELAY_SESSION_LIMITS.outputBufferCap);
    vi.advanceTimersByTime(RELAY_SESSION_LIMITS.flushDelayMs);
    await until(() => r.socket().binaries().length === 1, 'the flood frame');
    const plain = await viewer.open(r.socket().binaries()[0] as Uint8Array);
    expect(plain.length).toBe(4 * 1024 * 1024);
    const firstKept = count - 64;
    for (let i = 0; i < 64; i++) expect(plain[i * chunk]).toBe(firstKept + i);
  });

  it('flushes at once when the timer is overdue, and drops output without a viewer', async () => {
    const r = rig();
    r.session.start();
    r.socket().open();
    r.session.sendOutput(bytes('nobody watches'));
    vi.advanceTimersByTime(100);
    expect(r.session.bufferedOutputBytes()).toBe(0);
    await joinViewer(r);
    r.session.sendOutput(bytes('a'));
    // A busy event loop: the clock moves but the flush timer has not run.
    vi.setSystemTime(Date.now() + 300);
    r.session.sendOutput(bytes('b'));
    await until(() => r.socket().binaries().length === 1, 'the overdue flush');
    expect(r.session.bufferedOutputBytes()).toBe(0);
  });
});

describe('heartbeat, back-off and renewal', () => {
  it('pings every 20 s and closes with 4000 once pongs stop for 45 s', () => {
    const r = rig();
    r.session.start();
    r.socket().open();
    vi.advanceTimersByTime(20_000);
    expect(
      r
        .socket()
        .texts()
        .filter((t) => t === 'ping'),
    ).toHaveLength(1);
    // No pong yet: no time-out applies before the first one.
    vi.advanceTimersByTime(60_000);
    expect(r.socket().closedWith).toBeNull();
    r.socket().deliver('pong');
    vi.advanceTimersByTime(40_000);
    expect(r.socket().closedWith).toBeNull();
    vi.advanceTimersByTime(10_000);
    expect(r.socket().closedWith).toEqual({ code: 4000, reason: 'heartbeat timeout' });
    expect(r.session.getSession()).toMatchObject({
      state: 'reconnecting',
      lastError: 'heartbeat timeout',
    });
  });

  it.each([
    { random: 0, factor: 0.75 },
    { random: 0.999, factor: 1.2495 },
  ])('backs off 1, 2, 4 … 30 s with jitter $factor and gives up by the rule', ({ random }) => {
    const r = rig({ random: () => random, failSockets: true });
    r.session.start();
    const delays: number[] = [];
    for (let attempt = 0; attempt < 8; attempt++) {
      const s = r.session.getSession();
      expect(s.state).toBe('reconnecting');
      delays.push((s.nextRetryAt as number) - Date.now());
      vi.advanceTimersByTime((s.nextRetryAt as number) - Date.now());
    }
    const base = [1, 2, 4, 8, 16, 30, 30, 30].map((s) => s * 1000);
    delays.forEach((delay, i) => {
      expect(delay).toBe(Math.round((base[i] as number) * (0.75 + random * 0.5)));
    });
    // Eight attempts made, but not yet ten minutes without any connection: it goes on.
    expect(r.session.getSession()).toMatchObject({ state: 'reconnecting', reconnectAttempts: 9 });
    vi.advanceTimersByTime(10 * 60_000);
    expect(r.session.getSession()).toMatchObject({
      state: 'disconnected',
      lastError: 'relay unreachable',
    });
    // Disconnected stops the supervisor; reconnectNow starts over with a fresh count.
    r.session.reconnectNow();
    expect(r.session.getSession()).toMatchObject({ state: 'reconnecting', reconnectAttempts: 1 });
  });

  it('renews a 4-hour session whenever less than an hour is left, telling the relay', () => {
    const r = rig({ hours: 4 });
    r.session.start();
    r.socket().open();
    const started = Date.now();
    vi.advanceTimersByTime(3 * 3600_000 - 5000);
    expect(r.session.getSession().expiresAt).toBe(started + 4 * 3600_000);
    vi.advanceTimersByTime(10_000);
    const renewed = r.session.getSession().expiresAt;
    expect(renewed).toBeGreaterThan(started + 4 * 3600_000);
    expect(renewed - Date.now()).toBeLessThanOrEqual(4 * 3600_000);
    const expiries = r.socket().framesOf('set-expiry');
    expect(expiries).toHaveLength(2);
    expect(expiries[1]?.hours).toBeCloseTo(4, 2);
  });

  it('ends a session whose expiry passed without auto-extend', () => {
    const sockets: FakeRelaySocket[] = [];
    const session = new RelayHostSession(
      'S',
      'x',
      1,
      { onState: () => {}, onInput: () => {}, onResize: () => {}, onControl: () => {} },
      {
        url: 'ws://relay.test/',
        autoExtend: false,
        openSocket: (url) => {
          const socket = new FakeRelaySocket(url);
          sockets.push(socket);
          return socket;
        },
      },
    );
    session.start();
    sockets[0]?.open();
    vi.advanceTimersByTime(3600_000 + 5000);
    expect(session.getSession()).toMatchObject({
      state: 'disconnected',
      lastError: 'Session expired',
    });
    expect(sockets[0]?.readyState).toBe(3);
  });
});
