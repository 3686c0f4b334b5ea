// Remote access for the page: one remote-control hub per window. In the main window it hosts
// the relay session; in every other window it forwards to the main window and mirrors it.
import { currentWindowLabel } from '../bridge/events';
import type { PreviewWindow } from '../bridge/records';
import { spawn } from '../bridge/shellCommands';
import { openFromStorage, sealForStorage } from '../settings/sealedStorage';
import { pageHubDependencies, RemoteControlHub, type RemoteAccessState } from './remoteControlHub';

function isMainWindow(): boolean {
  try {
    return currentWindowLabel() === 'main';
  } catch {
    // A window whose label cannot be read counts as the main one.
    return true;
  }
}

/** The keep-awake lock: the one program the permission tables let a page start. */
async function keepAwake(): Promise<() => void> {
  const child = await spawn('caffeinate', ['-dis'], () => {});
  return () => void child.kill().catch(() => {});
}

let pageHub: RemoteControlHub | undefined;

function hub(): RemoteControlHub {
  if (pageHub === undefined) {
    const main = isMainWindow();
    pageHub = new RemoteControlHub(
      pageHubDependencies(
        main,
        { storage: localStorage, seal: sealForStorage, open: (text) => openFromStorage(text) },
        keepAwake,
      ),
    );
    // Any other window mirrors the main window from the start.
    if (!main) pageHub.followRemoteHost();
  }
  return pageHub;
}

let hosting = false;

/**
 * Starts hosting once per page in the main window (channels, reconnection on focus, online and
 * visibility, resuming a saved session); elsewhere it does nothing. The hub stays for the life
 * of the page, so the answer stops nothing.
 */
export function startRemoteControlHub(): () => void {
  if (!hosting && isMainWindow()) {
    hosting = true;
    hub().wireRemoteHost(window, document);
  }
  return () => {};
}

export const getRemoteAccessState = (): RemoteAccessState => hub().getRemoteAccessState();
export const subscribeRemoteAccess = (listener: (state: RemoteAccessState) => void) =>
  hub().subscribeRemoteAccess(listener);
export const isRemoteViewerConnected = (): boolean => hub().isRemoteViewerConnected();
export const startRemoteAccess = (stayAwake: boolean) => hub().startRemoteAccess(stayAwake);
export const stopRemoteAccess = () => hub().stopRemoteAccess();
export const reconnectRemoteAccess = () => hub().reconnectRemoteAccess();
export const answerRemoteViewer = (code: string, allow: boolean) => hub().answerViewer(code, allow);
export type { RemoteAccessState };
export const startWindowShare = (source: PreviewWindow) => hub().startWindowShare(source);
export const stopWindowShare = (windowId?: number, reason?: string) =>
  hub().stopWindowShare(windowId, reason);
export const setAutoShare = (enabled: boolean) => hub().setAutoShare(enabled);
export const devPreviewCapabilities = () => hub().devPreviewCapabilities();
export const listDevWindows = () => hub().listDevWindows();
