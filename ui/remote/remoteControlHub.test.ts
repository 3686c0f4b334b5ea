import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseRemoteTabAction } from '../shell/model/remoteTabs';
import { createRemoteDialogs } from './remoteDialogs';
import type { RemoteChannel } from './remoteChannels';
import { RemoteControlHub, type HubDependencies } from './remoteControlHub';
import { PERSISTED_RELAY_SESSION_KEY, type RelayRecordStore } from './persistedRelaySession';
import { RelayHostSession } from './relayHostSession';
import { FakeRelaySocket, TestViewer } from './relayTestDoubles';
import type { DialogSurface } from './remoteSurfaces';

/** Broadcast channels in one process: a post reaches every other open channel of its name. */
class ChannelBus {
  readonly open = new Set<{ name: string; channel: RemoteChannel }>();
  readonly posts: { name: string; message: unknown }[] = [];

  opener = (name: string): RemoteChannel => {
    const entry = {
      name,
      channel: {
        onmessage: null as ((event: MessageEvent) => void) | null,
        postMessage: (message: unknown) => {
          this.posts.push({ name, message });
          for (const other of this.open)
            if (other.name === name && other.channel !== entry.channel)
              other.channel.onmessage?.({ data: message } as MessageEvent);
        },
        close: () => this.open.delete(entry),
      },
    };
    this.open.add(entry);
    return entry.channel;
  };

  listening(name: string): number {
    return [...this.open].filter((e) => e.name === name && e.channel.onmessage !== null).length;
  }
  postsOn(name: string): unknown[] {
    return this.posts.filter((p) => p.name === name).map((p) => p.message);
  }
  /** Posts as another window would. */
  send(name: string, message: unknown): void {
    const channel = this.opener(name);
    channel.postMessage(message);
    channel.close();
  }
}

function memoryRecords(): RelayRecordStore & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    storage: {
      getItem: (k) => items.get(k) ?? null,
      setItem: (k, v) => void items.set(k, v),
      removeItem: (k) => void items.delete(k),
    },
    seal: (text) => Promise.resolve(`sealed:${text}`),
    open: (text) => Promise.resolve(text.replace(/^sealed:/, '')),
  };
}

/** Window sharing and uploads have tests of their own; here nothing may reach them. */
const unusedPreviewDependencies: Pick<HubDependencies, 'preview' | 'saveImage' | 'newId' | 'now'> =
  {
    preview: {
      capabilities: () => Promise.reject(new Error('no preview here')),
      listWindows: () => Promise.reject(new Error('no preview here')),
      capture: () => Promise.reject(new Error('no preview here')),
      injectPointer: () => Promise.reject(new Error('no preview here')),
      injectKey: () => Promise.reject(new Error('no preview here')),
    },
    saveImage: () => Promise.reject(new Error('no saving here')),
    newId: () => 'id',
    now: () => Date.now(),
  };

interface HubRig {
  hub: RemoteControlHub;
  bus: ChannelBus;
  records: ReturnType<typeof memoryRecords>;
  sessions: RelayHostSession[];
  sockets: FakeRelaySocket[];
  createSession: ReturnType<typeof vi.fn>;
  keepAwakeStops: ReturnType<typeof vi.fn>[];
  dialogs: ReturnType<typeof createRemoteDialogs>;
}

function hubRig(overrides: Partial<HubDependencies> = {}): HubRig {
  const bus = new ChannelBus();
  const records = memoryRecords();
  const sessions: RelayHostSession[] = [];
  const sockets: FakeRelaySocket[] = [];
  const keepAwakeStops: ReturnType<typeof vi.fn>[] = [];
  const dialogs = createRemoteDialogs();
  const createSession = vi.fn(() =>
    Promise.resolve({ sessionId: 'NEW-1', hostSecret: 'new-secret' }),
  );
  const hub = new RemoteControlHub({
    isMainWindow: true,
    openChannel: bus.opener,
    createSession,
    makeSession: (created, callbacks, options) => {
      const session = new RelayHostSession(created.sessionId, created.hostSecret, 4, callbacks, {
        ...options,
        url: 'ws://relay.test/',
        openSocket: (url) => {
          const socket = new FakeRelaySocket(url);
          sockets.push(socket);
          return socket;
        },
      });
      sessions.push(session);
      return session;
    },
    records,
    keepAwake: () => {
      const stop = vi.fn();
      keepAwakeStops.push(stop);
      return Promise.resolve(stop);
    },
    installDialogSurface: (surface: DialogSurface) => dialogs.installDialogSurface(surface),
    ...unusedPreviewDependencies,
    ...overrides,
  });
  return { hub, bus, records, sessions, sockets, createSession, keepAwakeStops, dialogs };
}

/** What a window other than the main one needs: only the channels count there. */
function hubDependenciesOf(bus: ChannelBus): HubDependencies {
  return {
    isMainWindow: false,
    openChannel: bus.opener,
    createSession: () => Promise.reject(new Error('not the main window')),
    makeSession: () => {
      throw new Error('not the main window');
    },
    records: memoryRecords(),
    keepAwake: () => Promise.reject(new Error('not the main window')),
    installDialogSurface: () => () => {},
    ...unusedPreviewDependencies,
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => vi.useRealTimers());
afterEach(() => vi.restoreAllMocks());

describe('routeViewerMessage', () => {
  it.each([
    [{ type: 'request-tabs' }, 'pendra-remote-tabs-request', 'request'],
    [{ type: 'request-panes' }, 'pendra-remote-panes-request', 'request'],
    [
      { type: 'select-pane', paneId: 'p1' },
      'pendra-remote-pane-action',
      { type: 'select-pane', paneId: 'p1' },
    ],
    [
      { type: 'resize-panes', panes: [{ id: 'p1', rows: 10, cols: 40 }] },
      'pendra-remote-pane-resize',
      [{ id: 'p1', rows: 10, cols: 40 }],
    ],
    [{ type: 'request-replay' }, 'pendra-remote-replay-request', 'replay'],
    [{ type: 'request-terminal-modes' }, 'pendra-remote-modes-request', 'modes'],
    [
      {
        type: 'terminal-mouse',
        action: 'down',
        row: 2,
        col: 3,
        button: 0,
        buttons: 1,
        wheelDown: false,
        modifiers: { shift: true },
        extra: 'dropped',
      },
      'pendra-remote-mouse',
      {
        action: 'down',
        row: 2,
        col: 3,
        button: 0,
        buttons: 1,
        wheelDown: false,
        modifiers: { shift: true, alt: undefined, ctrl: undefined },
      },
    ],
    [{ type: 'new-tab' }, 'pendra-remote-tab-action', { type: 'new-tab' }],
    [
      { type: 'select-tab', tabId: 't2' },
      'pendra-remote-tab-action',
      { type: 'select-tab', tabId: 't2' },
    ],
    [
      { type: 'close-tab', tabId: 't2' },
      'pendra-remote-tab-action',
      { type: 'close-tab', tabId: 't2' },
    ],
    [
      { type: 'duplicate-tab', tabId: 't2' },
      'pendra-remote-tab-action',
      { type: 'duplicate-tab', tabId: 't2' },
    ],
    [
      { type: 'move-tab', tabId: 't2', direction: 'left' },
      'pendra-remote-tab-action',
      { type: 'move-tab', tabId: 't2', direction: 'left' },
    ],
  ])('%j goes to %s', (message, channel, expected) => {
    const { hub, bus } = hubRig();
    hub.routeViewerMessage(message);
    expect(bus.posts).toEqual([{ name: channel, message: expected }]);
  });

  it("posts nothing on the panes' channels for unknown types, sharing or uploads", () => {
    const { hub, bus } = hubRig();
    for (const type of ['launch-missiles', 'request-preview', 'image-upload-start', 'preview-key'])
      hub.routeViewerMessage({ type });
    hub.routeViewerMessage({ type: 'resize-panes', panes: 'not a list' });
    expect(bus.posts).toEqual([]);
  });

  it('hands the shell tab actions it can read, as the shell reads them', () => {
    // The contract: what the hub posts on the tab-action channel is what the shell parses.
    const { hub, bus } = hubRig();
    hub.routeViewerMessage({ type: 'move-tab', tabId: 't1', direction: 'right' });
    hub.routeViewerMessage({ type: 'close-tab', tabId: 42 });
    const parsed = bus.postsOn('pendra-remote-tab-action').map(parseRemoteTabAction);
    expect(parsed).toEqual([{ type: 'move-tab', tabId: 't1', direction: 'right' }, undefined]);
  });
});

describe('starting and stopping', () => {
  it('starts once for two quick starts, opens the listeners, persists, and stops cleanly', async () => {
    const { hub, bus, records, sessions, createSession, keepAwakeStops } = hubRig();
    const first = hub.startRemoteSession(true);
    const second = hub.startRemoteSession(false);
    await Promise.all([first, second]);
    await flush();
    expect(createSession).toHaveBeenCalledTimes(1);
    expect(hub.getRemoteAccessState()).toMatchObject({
      starting: false,
      error: '',
      keepAwake: true,
      resumed: false,
    });
    expect(hub.getRemoteAccessState().session?.sessionId).toBe('NEW-1');
    for (const name of [
      'pendra-remote-output',
      'pendra-remote-dims',
      'pendra-remote-modes',
      'pendra-remote-panes',
      'pendra-remote-tabs',
    ])
      expect(bus.listening(name), name).toBe(1);
    expect(bus.postsOn('pendra-remote-dims-request')).toEqual(['request']);
    expect(records.items.get(PERSISTED_RELAY_SESSION_KEY)).toContain('"hostSecret":"new-secret"');
    expect(keepAwakeStops).toHaveLength(1);

    const session = sessions[0] as RelayHostSession;
    const sendOutput = vi.spyOn(session, 'sendOutput');
    const sendResize = vi.spyOn(session, 'sendResize');
    bus.send('pendra-remote-output', new Uint8Array([104, 105]));
    bus.send('pendra-remote-dims', { cols: 120, rows: 40 });
    bus.send('pendra-remote-dims', { cols: 0, rows: 40 });
    expect(sendOutput).toHaveBeenCalledWith(new Uint8Array([104, 105]));
    expect(sendResize.mock.calls).toEqual([[120, 40]]);

    hub.stopRemoteAccess();
    expect(hub.getRemoteAccessState()).toMatchObject({ session: null, keepAwake: false });
    expect(keepAwakeStops[0]).toHaveBeenCalled();
    expect(bus.postsOn('pendra-remote-pane-mode')).toEqual([{ enabled: false }]);
    expect(bus.postsOn('pendra-remote-resize')).toEqual([{ reset: true }]);
    expect(bus.listening('pendra-remote-output')).toBe(0);
    expect(records.items.size).toBe(0);
  });

  it('shows the failure of a start and keeps nothing running', async () => {
    const { hub, bus } = hubRig({
      createSession: () => Promise.reject(new Error('Failed to create session: 503')),
    });
    await hub.startRemoteSession(false);
    expect(hub.getRemoteAccessState()).toMatchObject({
      session: null,
      starting: false,
      error: 'Failed to create session: 503',
    });
    expect(bus.listening('pendra-remote-output')).toBe(0);
  });

  it('takes start and stop from another window, which mirrors the published state', async () => {
    const { hub, bus } = hubRig();
    const stopHosting = hub.wireRemoteHost({
      addEventListener: () => {},
      removeEventListener: () => {},
    });
    const other = new RemoteControlHub({ ...hubDependenciesOf(bus), isMainWindow: false });
    const stopFollowing = other.followRemoteHost();
    await other.startRemoteAccess(false);
    await vi.waitFor(() => expect(other.getRemoteAccessState().session?.sessionId).toBe('NEW-1'));
    expect(other.getRemoteAccessState().starting).toBe(false);
    other.stopRemoteAccess();
    expect(hub.getRemoteAccessState().session).toBeNull();
    expect(other.getRemoteAccessState().session).toBeNull();
    stopFollowing();
    stopHosting();
  });

  it('presents dialogs queued before the session in order; the last stays open', async () => {
    const { hub, dialogs, sessions } = hubRig();
    dialogs.presentRemoteDialog(
      { id: 'first', title: 'First', actions: [{ id: 'ok', label: 'OK' }] },
      () => {},
    );
    dialogs.presentRemoteDialog(
      { id: 'second', title: 'Second', actions: [{ id: 'ok', label: 'OK' }] },
      () => {},
    );
    const sent: unknown[] = [];
    vi.spyOn(RelayHostSession.prototype, 'sendControl').mockImplementation((message) => {
      sent.push(message);
      return Promise.resolve();
    });
    await hub.startRemoteSession(false);
    expect(sessions).toHaveLength(1);
    expect(sent).toEqual([
      { type: 'dialog-open', dialog: expect.objectContaining({ id: 'first' }) },
      { type: 'dialog-close', id: 'first' },
      { type: 'dialog-open', dialog: expect.objectContaining({ id: 'second' }) },
    ]);
    hub.stopRemoteSession();
    // The offers stand; the next session shows them again.
    expect(dialogs.pendingDialogIds()).toEqual(['first', 'second']);
  });
});

describe('resuming after a restart', () => {
  const wire = (rig: HubRig) =>
    rig.hub.wireRemoteHost({ addEventListener: () => {}, removeEventListener: () => {} });

  it.each([
    { name: 'a recent record', savedAgo: 60_000, expiresIn: 3600_000, resumed: true },
    {
      name: 'a record saved 13 hours ago',
      savedAgo: 13 * 3600_000,
      expiresIn: 3600_000,
      resumed: false,
    },
    { name: 'a record expiring in 30 s', savedAgo: 60_000, expiresIn: 30_000, resumed: false },
  ])('$name: resumed $resumed', async ({ savedAgo, expiresIn, resumed }) => {
    const rig = hubRig();
    const now = Date.now();
    rig.records.items.set(
      PERSISTED_RELAY_SESSION_KEY,
      JSON.stringify({
        sessionId: 'OLD-7',
        hostSecret: 'old-secret',
        expiresAt: now + expiresIn,
        keepAwake: false,
        savedAt: now - savedAgo,
      }),
    );
    const stop = wire(rig);
    await flush();
    await flush();
    if (resumed) {
      expect(rig.hub.getRemoteAccessState()).toMatchObject({
        resumed: true,
        session: { sessionId: 'OLD-7' },
      });
      expect(rig.createSession).not.toHaveBeenCalled();
      expect(rig.sessions[0]?.getSession().expiresAt).toBe(now + expiresIn);
      // The next write replaces the plain record with the sealed form.
      expect(rig.records.items.get(PERSISTED_RELAY_SESSION_KEY)?.startsWith('sealed:')).toBe(true);
    } else {
      expect(rig.hub.getRemoteAccessState().session).toBeNull();
      expect(rig.records.items.size).toBe(0);
    }
    rig.hub.stopRemoteSession();
    stop();
  });
});

describe('window shares and uploads with a viewer let in', () => {
  const window7 = {
    id: 7,
    ownerPid: 70,
    owner: 'preview_test_window',
    title: 'demo',
    width: 320,
    height: 240,
    launchedByPendra: true,
  };

  /** A hub whose session has a viewer the user allowed; the viewer opens what the host sends. */
  async function liveHub(preview: Partial<HubDependencies['preview']>) {
    const commands = {
      ...unusedPreviewDependencies.preview,
      capabilities: vi.fn(() =>
        Promise.resolve({ nativeWindowCapture: true, platform: 'linux', detail: '' }),
      ),
      listWindows: vi.fn(() => Promise.resolve([])),
      ...preview,
    };
    const saveImage = vi.fn(() => Promise.resolve("/tmp/pendra-pastes/it's.png"));
    let ids = 0;
    const rig = hubRig({ preview: commands, saveImage, newId: () => `preview-${++ids}` });
    rig.hub.setAutoShare(true);
    // Wired first, as the page does: wiring later would resume the saved session as a new one.
    const stopHosting = rig.hub.wireRemoteHost({
      addEventListener: () => {},
      removeEventListener: () => {},
    });
    await flush();
    await rig.hub.startRemoteSession(false);
    const socket = rig.sockets[0] as FakeRelaySocket;
    socket.open();
    const viewer = await TestViewer.make();
    socket.deliver('{"type":"peer-connected","role":"viewer"}');
    await vi.waitFor(() => expect(socket.framesOf('key-exchange')).toHaveLength(1));
    const offer = socket.framesOf('key-exchange')[0] as { publicKey: string };
    const code = await viewer.agree(offer.publicKey);
    socket.deliver(viewer.keyFrame());
    await vi.waitFor(() => expect(rig.hub.getRemoteAccessState().session?.viewerCode).toBe(code));
    rig.hub.answerViewer(code, true);
    await vi.waitFor(() => expect(rig.hub.isRemoteViewerConnected()).toBe(true));
    const received = async () =>
      (await Promise.all(socket.framesOf('control').map((f) => viewer.openControl(f)))) as Record<
        string,
        unknown
      >[];
    const send = async (message: unknown) => socket.deliver(await viewer.control(message));
    return { ...rig, commands, saveImage, received, send, stopHosting };
  }

  it("shares a window, takes the viewer's input and upload, and ends the shares with the session", async () => {
    const injectPointer = vi.fn(() => Promise.resolve(null));
    const live = await liveHub({
      capture: () => Promise.resolve({ mime: 'image/jpeg', width: 320, height: 240, data: '/9j/' }),
      injectPointer,
    });
    // The viewer got in: auto-share looks at the windows open now.
    await vi.waitFor(() => expect(live.commands.listWindows).toHaveBeenCalled());

    await live.hub.startWindowShare(window7);
    await vi.waitFor(async () =>
      expect((await live.received()).map((m) => m.type)).toEqual([
        'preview-start',
        'preview-frame',
      ]),
    );
    expect(live.hub.getRemoteAccessState().previews).toMatchObject([
      { status: 'sharing', preview: { id: 'preview-1', title: 'demo' } },
    ]);

    await live.send({
      type: 'preview-pointer',
      previewId: 'preview-1',
      action: 'down',
      x: 0.5,
      y: 2,
    });
    await vi.waitFor(() =>
      expect(injectPointer).toHaveBeenCalledWith(
        expect.objectContaining({ windowId: 7, action: 'down', x: 0.5, y: 1 }),
      ),
    );

    await live.send({
      type: 'image-upload-start',
      uploadId: 'u1',
      tabId: 't1',
      name: 'a.png',
      mime: 'image/png',
      size: 3,
    });
    await live.send({ type: 'image-upload-chunk', uploadId: 'u1', index: 0, data: 'AQID' });
    await live.send({ type: 'image-upload-complete', uploadId: 'u1' });
    await vi.waitFor(async () =>
      expect((await live.received()).find((m) => m.type === 'image-upload-result')).toEqual({
        type: 'image-upload-result',
        uploadId: 'u1',
        ok: true,
        path: "/tmp/pendra-pastes/it's.png",
      }),
    );
    expect(live.saveImage).toHaveBeenCalledWith(new Uint8Array([1, 2, 3]), 'png');
    expect(live.bus.postsOn('pendra-remote-paste-paths')).toEqual([
      { tabId: 't1', paths: ["/tmp/pendra-pastes/it's.png"] },
    ]);

    live.hub.stopRemoteSession();
    live.stopHosting();
    expect(live.hub.getRemoteAccessState().previews).toEqual([]);
  });

  it('forwards sharing from another window, and refuses it there without a viewer', async () => {
    const live = await liveHub({
      capture: () => Promise.resolve({ mime: 'image/jpeg', width: 320, height: 240, data: '/9j/' }),
    });
    const lonely = new RemoteControlHub({
      ...hubDependenciesOf(new ChannelBus()),
      isMainWindow: false,
    });
    await expect(lonely.startWindowShare(window7)).rejects.toThrow(
      'Connect a remote viewer before sharing a window.',
    );

    const other = new RemoteControlHub({ ...hubDependenciesOf(live.bus), isMainWindow: false });
    const stopFollowing = other.followRemoteHost();
    await vi.waitFor(() => expect(other.isRemoteViewerConnected()).toBe(true));
    await other.startWindowShare(window7);
    await vi.waitFor(() =>
      expect(other.getRemoteAccessState().previews).toMatchObject([
        { source: { id: 7 }, status: 'sharing' },
      ]),
    );
    other.setAutoShare(false);
    other.stopWindowShare(7);
    await vi.waitFor(() =>
      expect(other.getRemoteAccessState()).toMatchObject({
        previews: [],
        autoShareDevWindows: false,
      }),
    );
    expect(live.records.items.get('pendra-remote-preview-settings')).toBe(
      '{"autoShareDevWindows":false}',
    );
    stopFollowing();
    live.stopHosting();
    live.hub.stopRemoteSession();
  });
});
