import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type {
  PreviewFrame,
  PreviewKeyInput,
  PreviewPointerInput,
  PreviewWindow,
} from '../bridge/records';
import {
  AUTO_SHARE_STORAGE_KEY,
  HOST_STOPPED_REASON,
  NO_VIEWER_TEXT,
  RETRY_REASON,
  WindowShares,
  loadAutoShare,
  type PreviewCommands,
} from './windowShares';

const CLOSED_WINDOW =
  'Could not capture that window. Check Screen Recording permission and keep the window open.';

const windowOf = (id: number, launchedByPendra = true, title = `window ${id}`): PreviewWindow => ({
  id,
  ownerPid: 100 + id,
  owner: 'preview_test_window',
  title,
  width: 320,
  height: 240,
  launchedByPendra,
});
const FRAME: PreviewFrame = { mime: 'image/jpeg', width: 320, height: 240, data: '/9j/' };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function rig(options: { stored?: string; windows?: PreviewWindow[] } = {}) {
  const sent: Record<string, unknown>[] = [];
  const captureTimes: number[] = [];
  const storage = new Map<string, string>();
  if (options.stored !== undefined) storage.set(AUTO_SHARE_STORAGE_KEY, options.stored);
  const state = { connected: true, sendDelayMs: 0, windows: options.windows ?? [] };
  const commands = {
    capabilities: vi.fn(() =>
      Promise.resolve({ nativeWindowCapture: true, platform: 'linux', detail: '' }),
    ),
    listWindows: vi.fn(() => Promise.resolve([...state.windows])),
    capture: vi.fn((): Promise<PreviewFrame> => {
      captureTimes.push(Date.now());
      return Promise.resolve(FRAME);
    }),
    injectPointer: vi.fn((_input: PreviewPointerInput) => Promise.resolve(null)),
    injectKey: vi.fn((_input: PreviewKeyInput) => Promise.resolve(null)),
  } satisfies PreviewCommands;
  let ids = 0;
  const publish = vi.fn();
  const shares = new WindowShares({
    commands,
    storage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
    },
    isConnected: () => state.connected,
    send: (message) => {
      sent.push(message);
      if (message.type !== 'preview-frame' || state.sendDelayMs === 0) return Promise.resolve();
      return new Promise((resolve) => setTimeout(resolve, state.sendDelayMs));
    },
    publish,
    newId: () => `preview-${++ids}`,
  });
  const ofType = (type: string) => sent.filter((m) => m.type === type);
  return { shares, sent, ofType, captureTimes, commands, storage, state, publish };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe('the share loop', () => {
  it('captures at once, then 500 ms after each frame has gone; a slow link slows the frames', async () => {
    const r = rig();
    await r.shares.shareWindow(windowOf(7, true, ''));
    expect(r.commands.capture).toHaveBeenCalledWith(7, 1920, 1200, 78);
    expect(r.ofType('preview-start')).toEqual([
      {
        type: 'preview-start',
        preview: {
          id: 'preview-1',
          kind: 'native-window',
          title: 'preview_test_window',
          owner: 'preview_test_window',
          width: 320,
          height: 240,
          interactive: true,
        },
      },
    ]);
    expect(r.shares.list()[0]).toMatchObject({ status: 'sharing', error: '' });

    await vi.advanceTimersByTimeAsync(500);
    // From here each frame takes a second to send.
    r.state.sendDelayMs = 1000;
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.captureTimes).toEqual([0, 500, 1000, 2500]);
    expect(r.ofType('preview-frame')).toEqual(
      [1, 2, 3, 4].map((sequence) => ({
        type: 'preview-frame',
        previewId: 'preview-1',
        sequence,
        ...FRAME,
      })),
    );

    // Sharing it again does nothing.
    await r.shares.shareWindow(windowOf(7));
    expect(r.ofType('preview-start')).toHaveLength(1);
  });

  it('is refused without a connected viewer', async () => {
    const r = rig();
    r.state.connected = false;
    await expect(r.shares.shareWindow(windowOf(7))).rejects.toThrow(NO_VIEWER_TEXT);
    expect(r.sent).toEqual([]);
    expect(r.shares.list()).toEqual([]);
  });

  it('ends the loop of a share stopped during a capture; sharing again counts from 1', async () => {
    const r = rig();
    const first = deferred<PreviewFrame>();
    r.commands.capture.mockImplementationOnce(() => first.promise);
    void r.shares.shareWindow(windowOf(7));
    r.shares.stopSharing(7);
    expect(r.ofType('preview-stop')).toEqual([
      { type: 'preview-stop', previewId: 'preview-1', reason: HOST_STOPPED_REASON },
    ]);
    expect(r.shares.list()).toEqual([]);

    await r.shares.shareWindow(windowOf(7));
    first.resolve(FRAME); // the old capture answers late
    await vi.advanceTimersByTimeAsync(1000);
    // One loop only: the new share's frames at 0, 500 and 1000 ms, none from the old one.
    expect(r.ofType('preview-frame').map((m) => [m.previewId, m.sequence])).toEqual([
      ['preview-2', 1],
      ['preview-2', 2],
      ['preview-2', 3],
    ]);
    expect(r.commands.capture).toHaveBeenCalledTimes(4);

    r.shares.stopSharing();
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.commands.capture).toHaveBeenCalledTimes(4);
  });

  it('turns a share whose window closed to an error, captures no more, and retries as new', async () => {
    const r = rig();
    await r.shares.shareWindow(windowOf(7));
    r.commands.capture.mockRejectedValueOnce(CLOSED_WINDOW);
    await vi.advanceTimersByTimeAsync(500);
    expect(r.shares.list()[0]).toMatchObject({ status: 'error', error: CLOSED_WINDOW });
    expect(r.ofType('preview-stop')).toEqual([
      { type: 'preview-stop', previewId: 'preview-1', reason: CLOSED_WINDOW },
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.commands.capture).toHaveBeenCalledTimes(2);

    // Retry, as the panel does it.
    r.shares.stopSharing(7, RETRY_REASON);
    await r.shares.shareWindow(windowOf(7));
    expect(
      r.sent
        .slice(-3)
        .map((m) => [m.type, m.previewId ?? (m.preview as { id: string }).id, m.reason]),
    ).toEqual([
      ['preview-stop', 'preview-1', RETRY_REASON],
      ['preview-start', 'preview-2', undefined],
      ['preview-frame', 'preview-2', undefined],
    ]);
    expect(r.shares.list()[0]).toMatchObject({ status: 'sharing', error: '' });
  });

  it('re-announces every share', async () => {
    const r = rig();
    await r.shares.shareWindow(windowOf(7));
    await r.shares.shareWindow(windowOf(8));
    r.sent.length = 0;
    r.shares.announcePreviews();
    expect(r.sent.map((m) => [m.type, (m.preview as { id: string }).id])).toEqual([
      ['preview-start', 'preview-1'],
      ['preview-start', 'preview-2'],
    ]);
    r.shares.stopSharing();
  });
});

describe('input from the viewer', () => {
  it.each([
    {
      name: 'a click is posted with its place',
      message: { type: 'preview-pointer', action: 'down', x: 0.25, y: 0.5, button: 0 },
      pointer: { windowId: 7, action: 'down', x: 0.25, y: 0.5, button: 0, modifiers: 0 },
    },
    {
      name: 'a place outside the window is clamped',
      message: { type: 'preview-pointer', action: 'move', x: 1.7, y: -3, modifiers: 4 },
      pointer: { windowId: 7, action: 'move', x: 1, y: 0, modifiers: 4 },
    },
    {
      name: 'x NaN is ignored',
      message: { type: 'preview-pointer', action: 'move', x: NaN, y: 0 },
    },
    {
      name: 'y as text is ignored',
      message: { type: 'preview-pointer', action: 'move', x: 0, y: '1' },
    },
    {
      name: 'another preview is ignored',
      message: { type: 'preview-pointer', previewId: 'other', action: 'move', x: 0, y: 0 },
    },
    {
      name: 'a key takes defaults for what is absent',
      message: { type: 'preview-key', action: 'down', keyCode: 0, key: 'a', text: 'a' },
      key: {
        windowId: 7,
        action: 'down',
        keyCode: 0,
        key: 'a',
        text: 'a',
        modifiers: 0,
        repeat: false,
      },
    },
  ])('$name', async ({ message, pointer, key }) => {
    const r = rig();
    await r.shares.shareWindow(windowOf(7));
    r.shares.handleInput({ previewId: 'preview-1', ...message });
    if (pointer)
      expect(r.commands.injectPointer.mock.calls).toEqual([[expect.objectContaining(pointer)]]);
    else expect(r.commands.injectPointer).not.toHaveBeenCalled();
    if (key) expect(r.commands.injectKey.mock.calls).toEqual([[key]]);
    else expect(r.commands.injectKey).not.toHaveBeenCalled();
    r.shares.stopSharing();
  });

  it('ignores a failed injection and keeps posting in arrival order', async () => {
    const r = rig();
    await r.shares.shareWindow(windowOf(7));
    r.commands.injectKey.mockRejectedValueOnce(
      'The selected window does not have the keyboard focus',
    );
    for (const action of ['down', 'up'])
      r.shares.handleInput({
        type: 'preview-key',
        previewId: 'preview-1',
        action,
        keyCode: 1,
        key: 's',
      });
    await vi.advanceTimersByTimeAsync(0);
    expect(r.commands.injectKey.mock.calls.map(([input]) => input.action)).toEqual(['down', 'up']);
    r.shares.stopSharing();
  });
});

describe('auto-share', () => {
  it.each([
    [undefined, false],
    ['{"autoShareDevWindows":true}', true],
    ['{"autoShareDevWindows":"yes"}', false],
    ['not json', false],
    ['null', false],
  ])('reads the stored preference %j as %s', (stored, expected) => {
    const storage = new Map<string, string>();
    if (stored !== undefined) storage.set(AUTO_SHARE_STORAGE_KEY, stored);
    expect(loadAutoShare({ getItem: (k) => storage.get(k) ?? null, setItem: () => {} })).toBe(
      expected,
    );
  });

  it('shares new windows of the sessions within a poll, not those open before or of others', async () => {
    const r = rig({
      stored: '{"autoShareDevWindows":true}',
      windows: [windowOf(1), windowOf(2, false)],
    });
    await r.shares.startAutoShare();
    await vi.advanceTimersByTimeAsync(1500);
    expect(r.ofType('preview-start')).toEqual([]);

    r.state.windows.push(windowOf(3), windowOf(4, false), windowOf(5));
    await vi.advanceTimersByTimeAsync(1500);
    expect(r.shares.list().map((s) => s.source.id)).toEqual([3, 5]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(r.ofType('preview-start')).toHaveLength(2);

    // A closed window that opens again (a new id) is new; the viewer leaving ends the polling.
    r.state.windows = [windowOf(6)];
    r.state.connected = false;
    const polls = r.commands.listWindows.mock.calls.length;
    await vi.advanceTimersByTimeAsync(6000);
    expect(r.commands.listWindows.mock.calls.length).toBe(polls);
    expect(r.shares.list().map((s) => s.source.id)).toEqual([3, 5]);
    r.shares.stopSharing();
  });

  it('does not poll when off, without capture, or once stopped', async () => {
    const off = rig({ windows: [windowOf(1)] });
    await off.shares.startAutoShare();
    expect(off.commands.capabilities).not.toHaveBeenCalled();

    const noCapture = rig({ stored: '{"autoShareDevWindows":true}' });
    noCapture.commands.capabilities.mockResolvedValue({
      nativeWindowCapture: false,
      platform: 'linux',
      detail: 'No X display',
    });
    await noCapture.shares.startAutoShare();

    const stopped = rig({ stored: '{"autoShareDevWindows":true}' });
    await stopped.shares.startAutoShare();
    stopped.shares.stopAutoShare();

    await vi.advanceTimersByTimeAsync(10_000);
    for (const r of [off, noCapture, stopped])
      expect(r.commands.listWindows.mock.calls.length).toBeLessThanOrEqual(1);
    expect(noCapture.commands.listWindows).not.toHaveBeenCalled();
  });

  it('shares every listed window of the sessions when the first listing failed', async () => {
    const r = rig({ stored: '{"autoShareDevWindows":true}', windows: [windowOf(1)] });
    r.commands.listWindows.mockRejectedValueOnce('X server gone');
    await r.shares.startAutoShare();
    await vi.advanceTimersByTimeAsync(1500);
    expect(r.shares.list().map((s) => s.source.id)).toEqual([1]);
    r.shares.stopAutoShare();
    r.shares.stopSharing();
  });

  it('stores the preference, publishes it, and starts or stops by it', async () => {
    const r = rig({ windows: [windowOf(1)] });
    r.shares.setAutoShareDevWindows(true);
    expect(r.storage.get(AUTO_SHARE_STORAGE_KEY)).toBe('{"autoShareDevWindows":true}');
    expect(r.shares.autoShareDevWindows).toBe(true);
    expect(r.publish).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    r.state.windows.push(windowOf(2));
    await vi.advanceTimersByTimeAsync(1500);
    expect(r.shares.list().map((s) => s.source.id)).toEqual([2]);

    r.shares.setAutoShareDevWindows(false);
    r.state.windows.push(windowOf(3));
    await vi.advanceTimersByTimeAsync(3000);
    expect(r.shares.list().map((s) => s.source.id)).toEqual([2]);
    r.shares.stopSharing();
  });
});
