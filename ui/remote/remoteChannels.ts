// The cross-window channels of remote access. The panes, tabs and editors never see the relay:
// they talk to the remote-control hub of the main window through these broadcast channels,
// which reach every other listener of the same name in any window of the application.

export const REMOTE_CHANNELS = {
  control: 'pendra-remote-control',
  controlState: 'pendra-remote-control-state',
  output: 'pendra-remote-output',
  input: 'pendra-remote-input',
  resize: 'pendra-remote-resize',
  dims: 'pendra-remote-dims',
  dimsRequest: 'pendra-remote-dims-request',
  modes: 'pendra-remote-modes',
  modesRequest: 'pendra-remote-modes-request',
  mouse: 'pendra-remote-mouse',
  replayRequest: 'pendra-remote-replay-request',
  paneResize: 'pendra-remote-pane-resize',
  tabs: 'pendra-remote-tabs',
  tabsRequest: 'pendra-remote-tabs-request',
  tabAction: 'pendra-remote-tab-action',
  panes: 'pendra-remote-panes',
  panesRequest: 'pendra-remote-panes-request',
  paneMode: 'pendra-remote-pane-mode',
  paneAction: 'pendra-remote-pane-action',
  pastePaths: 'pendra-remote-paste-paths',
} as const;

/** The part of a broadcast channel remote access uses. */
export interface RemoteChannel {
  postMessage(message: unknown): void;
  onmessage: ((event: MessageEvent) => void) | null;
  close(): void;
}

export type OpenRemoteChannel = (name: string) => RemoteChannel;

export const openBroadcastChannel: OpenRemoteChannel = (name) => new BroadcastChannel(name);

/** Posts one message on a channel opened for it and closed right after; failures are ignored. */
export function postRemoteChannel(
  name: string,
  message: unknown,
  open: OpenRemoteChannel = openBroadcastChannel,
): void {
  try {
    const channel = open(name);
    try {
      channel.postMessage(message);
    } finally {
      channel.close();
    }
  } catch {
    // A channel that cannot be opened or posted to: nobody gets that message.
  }
}

/** Listens on a channel; answers the function that stops, or null when it cannot be opened. */
export function listenRemoteChannel(
  name: string,
  handle: (data: unknown) => void,
  open: OpenRemoteChannel = openBroadcastChannel,
): (() => void) | null {
  try {
    const channel = open(name);
    channel.onmessage = (event) => {
      try {
        handle(event.data);
      } catch {
        // One bad message must not stop the listener.
      }
    };
    return () => channel.close();
  } catch {
    return null;
  }
}

/** The bytes of a channel message (typed arrays, buffers, or a list of byte values). */
export function channelBytes(data: unknown): Uint8Array | null {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data))
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data) && data.every((n) => Number.isInteger(n) && n >= 0 && n <= 255))
    return Uint8Array.from(data as number[]);
  return null;
}
