import { describe, expect, it } from 'vitest';
import { TerminalScreen } from '../core/TerminalScreen';
import { TerminalRemoteMirror, type MirrorChannel } from './remoteMirror';

/** Channels in one process: a post reaches every other open channel of the same name. */
function bus() {
  const open: { name: string; channel: MirrorChannel }[] = [];
  const posts: { name: string; message: unknown }[] = [];
  const opener = (name: string): MirrorChannel => {
    const channel: MirrorChannel = {
      onmessage: null,
      postMessage: (message) => {
        posts.push({ name, message });
        for (const other of open)
          if (other.name === name && other.channel !== channel)
            other.channel.onmessage?.({ data: message });
      },
      close: () => {
        const at = open.findIndex((o) => o.channel === channel);
        if (at >= 0) open.splice(at, 1);
      },
    };
    open.push({ name, channel });
    return channel;
  };
  const send = (name: string, message: unknown) => {
    const channel = opener(name);
    channel.postMessage(message);
    channel.close();
  };
  return { opener, posts, send };
}

function rig(place: { index?: number; active: boolean; visible: boolean }, connected = true) {
  const b = bus();
  const screen = new TerminalScreen(24, 80);
  const written: number[][] = [];
  const resized: [number, number][] = [];
  const mirror = new TerminalRemoteMirror({
    screen,
    writeToPty: (bytes) => written.push([...bytes]),
    openChannel: b.opener,
  });
  mirror.bind({
    resizeGrid: (rows, cols) => resized.push([rows, cols]),
    fitOwnBox: () => resized.push([0, 0]),
    isViewerConnected: () => connected,
  });
  mirror.update({ paneId: 'p1', index: place.index, active: place.active, visible: place.visible });
  return { ...b, screen, written, resized, mirror };
}

const outputs = (posts: { name: string; message: unknown }[]) =>
  posts.filter((p) => p.name === 'pendra-remote-output').map((p) => [...(p.message as Uint8Array)]);

describe('the terminal pane mirror', () => {
  it('tags output with the pane index in pane mode, and posts nothing without a viewer', () => {
    const tagged = rig({ index: 3, active: false, visible: true });
    tagged.posts.length = 0;
    tagged.mirror.output(new Uint8Array([104, 105]));
    expect(outputs(tagged.posts)).toEqual([[3, 104, 105]]);

    const alone = rig({ active: true, visible: true }, false);
    alone.mirror.output(new Uint8Array([104]));
    expect(outputs(alone.posts)).toEqual([]);
  });

  it('writes the viewer mouse only when the program asked for mouse reports', () => {
    const r = rig({ active: true, visible: true });
    const click = {
      action: 'down',
      row: 1,
      col: 2,
      button: 0,
      buttons: 1,
      wheelDown: false,
      modifiers: {},
    };
    r.send('pendra-remote-mouse', click);
    expect(r.written).toEqual([]);
    r.screen.mouseMode = 1000;
    r.screen.mouseSgr = true;
    r.send('pendra-remote-mouse', click);
    r.send('pendra-remote-mouse', { ...click, row: -1 });
    expect(r.written.map((b) => String.fromCharCode(...b))).toEqual(['\x1b[<0;3;2M']);
  });

  it('takes keys and sizes only in the active pane, and resizes a named pane for the viewer', () => {
    const r = rig({ index: 0, active: true, visible: true });
    r.send('pendra-remote-input', new Uint8Array([108, 115, 13]));
    r.send('pendra-remote-resize', { cols: 100, rows: 30 });
    r.send('pendra-remote-resize', { cols: 0, rows: 30 });
    r.send('pendra-remote-resize', { reset: true });
    r.send('pendra-remote-pane-resize', [
      { id: 'other', rows: 5, cols: 5 },
      { id: 'p1', rows: 10.9, cols: 40 },
    ]);
    expect(r.written).toEqual([[108, 115, 13]]);
    expect(r.resized).toEqual([
      [30, 100],
      [0, 0],
      [10, 40],
    ]);

    const inactive = rig({ index: 1, active: false, visible: true });
    inactive.send('pendra-remote-input', new Uint8Array([120]));
    expect(inactive.written).toEqual([]);
  });
});
