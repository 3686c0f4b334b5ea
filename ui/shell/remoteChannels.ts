// The cross-window channels through which the relay host of the main window reaches the
// workspace shell. Every window hears them, so only the window labelled "main" listens and
// answers: one remote "new tab" opens one tab, not one in every window.
import { answersRemoteChannels, remoteChannels } from './model/remoteTabs';

export interface RemoteChannelHandlers {
  /** The viewer asks for the tab list again. */
  onTabsRequest(): void;
  /** A tab action message, not yet checked. */
  onTabAction(message: unknown): void;
  /** Paths to paste into a tab, not yet checked. */
  onPastePaths(message: unknown): void;
  onListenFailure?(channel: string, error: unknown): void;
}

/** Starts listening when `windowLabel` answers the remote channels; returns the stop function. */
export function listenRemoteChannels(
  windowLabel: string,
  handlers: RemoteChannelHandlers,
  open: (name: string) => BroadcastChannel = (name) => new BroadcastChannel(name),
): () => void {
  if (!answersRemoteChannels(windowLabel)) return () => {};
  const channels: BroadcastChannel[] = [];
  const listen = (name: string, handle: (data: unknown) => void) => {
    try {
      const channel = open(name);
      channel.onmessage = (event: MessageEvent) => handle(event.data);
      channels.push(channel);
    } catch (error) {
      handlers.onListenFailure?.(name, error);
    }
  };
  listen(remoteChannels.tabsRequest, () => handlers.onTabsRequest());
  listen(remoteChannels.tabAction, (data) => handlers.onTabAction(data));
  listen(remoteChannels.pastePaths, (data) => handlers.onPastePaths(data));
  return () => channels.forEach((channel) => channel.close());
}

/** Posts one message on a channel opened for it; a channel that cannot be opened is skipped. */
export function postOnChannel(name: string, message: unknown): void {
  try {
    const out = new BroadcastChannel(name);
    out.postMessage(message);
    out.close();
  } catch {
    // Nobody can be listening on a channel that cannot be opened.
  }
}

/** Listens on one channel; answers the stop function (a channel that cannot be opened: none). */
export function listenOnChannel(name: string, handle: (data: unknown) => void): () => void {
  try {
    const channel = new BroadcastChannel(name);
    channel.onmessage = (event: MessageEvent) => handle(event.data);
    return () => channel.close();
  } catch {
    return () => {};
  }
}
