import { describe, expect, it } from 'vitest';
import { BLANK_CELL, type Cell } from '../terminal/core/Cell';
import type { RenderSource } from '../terminal/render/RenderSource';
import { RELEASE_SEQUENCE } from './FrameEncoder';
import { REMOTE_CHANNELS, RemoteFrameMirror, type MirrorChannel } from './RemoteFrameMirror';
import type { RemoteKeyEvent, RemoteMouseEvent } from './RemoteInputDecoder';

/** Named channels that reach each other, as cross-window channels do between windows. */
function channelHub() {
  const posted: { name: string; message: unknown }[] = [];
  const open = new Map<string, Set<MirrorChannel>>();
  const openChannel = (name: string): MirrorChannel => {
    const channel: MirrorChannel = {
      onmessage: null,
      postMessage: (message) => posted.push({ name, message }),
      close: () => open.get(name)?.delete(channel),
    };
    if (!open.has(name)) open.set(name, new Set());
    open.get(name)?.add(channel);
    return channel;
  };
  /** What the remote host sends on a channel. */
  const hostSends = (name: string, data: unknown) => {
    for (const channel of open.get(name) ?? []) channel.onmessage?.({ data });
  };
  const listening = (name: string) => open.get(name)?.size ?? 0;
  return { posted, openChannel, hostSends, listening };
}

const text = (message: unknown) => new TextDecoder().decode(message as Uint8Array);

function source(): RenderSource & { grid: Cell[][] } {
  return {
    grid: [[{ ...BLANK_CELL, char: 'a' }], [BLANK_CELL]],
    getVisibleGrid() {
      return this.grid;
    },
    viewportPixelOffset: 0,
    viewportOffset: 0,
    scrollbackLength: 0,
    selection: null,
    searchMatches: null,
    cursor: { row: 0, col: 0, visible: true },
    cursorHidden: false,
  };
}

function setUp(connected = true) {
  const hub = channelHub();
  const keys: RemoteKeyEvent[] = [];
  const mice: RemoteMouseEvent[] = [];
  const frameSource = source();
  const mirror = new RemoteFrameMirror({
    source: () => frameSource,
    dimensions: () => ({ rows: 2, cols: 1 }),
    onKey: (event) => keys.push(event),
    onMouse: (event) => mice.push(event),
    isViewerConnected: () => connected,
    openChannel: hub.openChannel,
  });
  return { hub, keys, mice, mirror, frameSource };
}

describe('RemoteFrameMirror', () => {
  it('on becoming active posts the size, then a full frame; an unchanged frame posts nothing', () => {
    const { hub, mirror } = setUp();
    mirror.setActive(true);
    expect(hub.posted.map((p) => p.name)).toEqual([
      REMOTE_CHANNELS.dims,
      REMOTE_CHANNELS.dims,
      REMOTE_CHANNELS.output,
    ]);
    expect(hub.posted[0]?.message).toEqual({ rows: 2, cols: 1 });
    expect(text(hub.posted[2]?.message)).toContain('\x1b[2J');
    mirror.pushFrame();
    expect(hub.posted).toHaveLength(3);
  });

  it('decodes the viewer input into keys and mice, answers replay and size requests', () => {
    const { hub, keys, mice, mirror } = setUp();
    mirror.setActive(true);
    hub.hostSends(REMOTE_CHANNELS.input, new TextEncoder().encode('x\x1b['));
    hub.hostSends(REMOTE_CHANNELS.input, [65]);
    hub.hostSends(REMOTE_CHANNELS.input, '\x1b[<0;1;2M');
    expect(keys).toEqual([{ key: 'x', text: true }, { key: 'ArrowUp' }]);
    expect(mice[0]?.mouse).toMatchObject({ action: 'down', row: 1, col: 0 });
    hub.posted.length = 0;
    hub.hostSends(REMOTE_CHANNELS.replayRequest, null);
    expect(text(hub.posted[0]?.message)).toContain('\x1b[2J');
    hub.hostSends(REMOTE_CHANNELS.dimsRequest, null);
    expect(hub.posted[1]).toEqual({ name: REMOTE_CHANNELS.dims, message: { rows: 2, cols: 1 } });
  });

  it('leaving sends the release sequence even without any frame, and stops listening', () => {
    const { hub, mirror } = setUp(false);
    mirror.setActive(true);
    expect(hub.posted.filter((p) => p.name === REMOTE_CHANNELS.output)).toHaveLength(0);
    mirror.setActive(false);
    const output = hub.posted.filter((p) => p.name === REMOTE_CHANNELS.output);
    expect(output.map((p) => text(p.message))).toEqual([RELEASE_SEQUENCE]);
    expect(hub.listening(REMOTE_CHANNELS.input)).toBe(0);
  });

  it('an inactive pane mirrors nothing', () => {
    const { hub, mirror } = setUp();
    mirror.pushFrame();
    expect(hub.posted).toEqual([]);
  });
});
