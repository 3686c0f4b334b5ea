// Mirrors the active editor (or file-tree) pane to a remote viewer over the cross-window
// channels the remote-access host listens on: frames go out as escape-sequence differences
// (FrameEncoder) while a viewer is connected, and the viewer's terminal input comes back as
// key and mouse events (RemoteInputDecoder). Only the active pane listens, so at most one pane
// answers the host at a time.

import type { RenderSource } from '../terminal/render/RenderSource';
import { FrameEncoder, RELEASE_SEQUENCE } from './FrameEncoder';
import {
  RemoteInputDecoder,
  type RemoteKeyEvent,
  type RemoteMouseEvent,
} from './RemoteInputDecoder';

export const REMOTE_CHANNELS = {
  output: 'pendra-remote-output',
  input: 'pendra-remote-input',
  replayRequest: 'pendra-remote-replay-request',
  dimsRequest: 'pendra-remote-dims-request',
  dims: 'pendra-remote-dims',
} as const;

/** The part of a cross-window channel the mirror uses (BroadcastChannel has it). */
export interface MirrorChannel {
  postMessage(message: unknown): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  close(): void;
}

export interface RemoteFrameMirrorOptions {
  source(): RenderSource | null;
  /** The pane's size in cells, or null before one is known (24 by 80 is sent then). */
  dimensions(): { rows: number; cols: number } | null;
  onKey(event: RemoteKeyEvent): void;
  onMouse(event: RemoteMouseEvent): void;
  /** Whether a remote viewer is connected; frames are posted only then. */
  isViewerConnected(): boolean;
  openChannel?(name: string): MirrorChannel;
}

const encoder = new TextEncoder();

function bytesOf(data: unknown): Uint8Array | null {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (typeof data === 'string') return encoder.encode(data);
  if (Array.isArray(data) && data.every((n) => Number.isInteger(n) && n >= 0 && n <= 255))
    return Uint8Array.from(data as number[]);
  return null;
}

function post(channel: MirrorChannel | null, message: unknown): void {
  try {
    channel?.postMessage(message);
  } catch {
    // A closed channel or a message the channel cannot copy: the viewer misses one update.
  }
}

function openBroadcastChannel(name: string): MirrorChannel {
  const channel = new BroadcastChannel(name);
  let listener: ((event: { data: unknown }) => void) | null = null;
  return {
    postMessage: (message) => channel.postMessage(message),
    set onmessage(handler: ((event: { data: unknown }) => void) | null) {
      listener = handler;
      channel.onmessage = handler ? (event) => handler({ data: event.data as unknown }) : null;
    },
    get onmessage() {
      return listener;
    },
    close: () => channel.close(),
  };
}

export class RemoteFrameMirror {
  private readonly encoder = new FrameEncoder();
  private readonly decoder = new RemoteInputDecoder();
  private readonly openChannel: (name: string) => MirrorChannel;
  private active = false;
  private output: MirrorChannel | null = null;
  private dims: MirrorChannel | null = null;
  private listeners: MirrorChannel[] = [];

  constructor(private readonly options: RemoteFrameMirrorOptions) {
    this.openChannel = options.openChannel ?? openBroadcastChannel;
  }

  /** After each frame the pane draws. */
  pushFrame(): void {
    if (!this.active || !this.options.isViewerConnected()) return;
    const source = this.options.source();
    if (!source) return;
    const { rows, cols } = this.size();
    const bytes = this.encoder.encodeBytes(source, rows, cols);
    if (bytes) post(this.output, bytes);
  }

  setActive(active: boolean): void {
    if (active === this.active) return;
    if (active) this.start();
    else this.stop();
  }

  dispose(): void {
    this.setActive(false);
  }

  private size(): { rows: number; cols: number } {
    return this.options.dimensions() ?? { rows: 24, cols: 80 };
  }

  private start(): void {
    this.active = true;
    this.encoder.reset();
    this.decoder.reset();
    this.output = this.openChannel(REMOTE_CHANNELS.output);
    this.dims = this.openChannel(REMOTE_CHANNELS.dims);
    const postDims = () => post(this.dims, this.size());
    postDims();
    const input = this.openChannel(REMOTE_CHANNELS.input);
    input.onmessage = ({ data }) => {
      const bytes = bytesOf(data);
      if (!bytes) return;
      for (const event of this.decoder.decode(bytes)) {
        if ('mouse' in event) this.options.onMouse(event);
        else this.options.onKey(event);
      }
    };
    const replay = this.openChannel(REMOTE_CHANNELS.replayRequest);
    replay.onmessage = () => {
      this.encoder.reset();
      this.pushFrame();
    };
    const dimsRequest = this.openChannel(REMOTE_CHANNELS.dimsRequest);
    dimsRequest.onmessage = () => postDims();
    this.listeners = [input, replay, dimsRequest];
    postDims();
    this.pushFrame();
  }

  private stop(): void {
    this.active = false;
    // Sent even when no frame went out: the viewer's terminal may still report the mouse.
    post(this.output, encoder.encode(RELEASE_SEQUENCE));
    for (const channel of [...this.listeners, this.output, this.dims]) {
      if (!channel) continue;
      channel.onmessage = null;
      channel.close();
    }
    this.listeners = [];
    this.output = null;
    this.dims = null;
    this.decoder.reset();
  }
}
