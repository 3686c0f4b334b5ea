import { afterEach, describe, expect, it, vi } from 'vitest';
import { listenRemoteChannels, postOnChannel } from './remoteChannels';

const stops: (() => void)[] = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

function windowWith(label: string) {
  const handlers = { onTabsRequest: vi.fn(), onTabAction: vi.fn(), onPastePaths: vi.fn() };
  stops.push(listenRemoteChannels(label, handlers));
  return handlers;
}

/** Lets the runtime deliver the channel messages posted so far. */
const delivered = () => new Promise((resolve) => setTimeout(resolve, 50));

describe('the remote channels', () => {
  it('reach the main window only: one remote "new tab" is applied once', async () => {
    const main = windowWith('main');
    const second = windowWith('main-1712345678901');
    const settings = windowWith('settings-window');
    postOnChannel('pendra-remote-tab-action', { type: 'new-tab' });
    postOnChannel('pendra-remote-tabs-request', 'again');
    postOnChannel('pendra-remote-paste-paths', { tabId: 't', paths: ['/a'] });
    await delivered();
    expect(main.onTabAction).toHaveBeenCalledTimes(1);
    expect(main.onTabAction).toHaveBeenCalledWith({ type: 'new-tab' });
    expect(main.onTabsRequest).toHaveBeenCalledTimes(1);
    expect(main.onPastePaths).toHaveBeenCalledWith({ tabId: 't', paths: ['/a'] });
    for (const other of [second, settings]) {
      expect(other.onTabAction).not.toHaveBeenCalled();
      expect(other.onTabsRequest).not.toHaveBeenCalled();
      expect(other.onPastePaths).not.toHaveBeenCalled();
    }
  });

  it('stops listening when stopped', async () => {
    const main = windowWith('main');
    stops.splice(0).forEach((stop) => stop());
    postOnChannel('pendra-remote-tab-action', { type: 'new-tab' });
    await delivered();
    expect(main.onTabAction).not.toHaveBeenCalled();
  });

  it('reports a channel that cannot be opened and listens on the others', () => {
    const onListenFailure = vi.fn();
    const stop = listenRemoteChannels(
      'main',
      { onTabsRequest: vi.fn(), onTabAction: vi.fn(), onPastePaths: vi.fn(), onListenFailure },
      (name) => {
        if (name === 'pendra-remote-paste-paths') throw new Error('refused');
        return new BroadcastChannel(name);
      },
    );
    stops.push(stop);
    expect(onListenFailure).toHaveBeenCalledWith('pendra-remote-paste-paths', expect.any(Error));
  });
});
