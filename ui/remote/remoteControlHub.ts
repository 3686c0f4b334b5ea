// The remote-control hub: the host side of remote access above the encrypted link. It lives
// in the window labelled "main": it starts, resumes and stops the relay session, connects it to
// the panes of every window over the cross-window channels, and turns the viewer's decrypted
// control messages into actions on the host. Every other window forwards its requests to the
// main window and mirrors the state it publishes.
import { invoke } from '../bridge/commands';
import { savePastedImage } from '../bridge/pastedImage';
import type { DevPreviewCapabilities, PreviewWindow } from '../bridge/records';
import { ImageUploads } from './imageUploads';
import { installDialogSurface } from './remoteDialogs';
import {
  REMOTE_CHANNELS as CH,
  channelBytes,
  listenRemoteChannel,
  openBroadcastChannel,
  postRemoteChannel,
  type OpenRemoteChannel,
  type RemoteChannel,
} from './remoteChannels';
import {
  DialogSurface,
  EditorSurface,
  currentEditorSurface,
  onEditorSurfaceChange,
} from './remoteSurfaces';
import {
  RelayHostSession,
  type RelayHostCallbacks,
  type RelayHostOptions,
  type RelaySession,
} from './relayHostSession';
import {
  forgetPersistedRelaySession,
  loadPersistedRelaySession,
  persistRelaySession,
  shouldResume,
  type PersistedRelaySession,
  type RelayRecordStore,
} from './persistedRelaySession';
import {
  createRelaySession,
  relayConnectUrl,
  serviceOrigin,
  type CreatedRelaySession,
} from './serviceOrigin';
import {
  NO_VIEWER_TEXT,
  SESSION_ENDED_REASON,
  WindowShares,
  asPreviewWindow,
  type PreviewCommands,
  type PreviewShare,
} from './windowShares';

export interface RemoteAccessState {
  session: RelaySession | null;
  starting: boolean;
  error: string;
  keepAwake: boolean;
  /** The window shares, as the main window holds them. */
  previews: readonly PreviewShare[];
  autoShareDevWindows: boolean;
  resumed: boolean;
}

export const SESSION_HOURS = 4;
export const PERSIST_INTERVAL_MS = 30_000;

/** What the hub needs of the page, so that it runs in node tests as well. */
export interface HubDependencies {
  isMainWindow: boolean;
  openChannel: OpenRemoteChannel;
  createSession(): Promise<CreatedRelaySession>;
  makeSession(
    created: CreatedRelaySession,
    callbacks: RelayHostCallbacks,
    options: Omit<RelayHostOptions, 'url'>,
  ): RelayHostSession;
  records: RelayRecordStore;
  /** Starts the keep-awake; answers the function that stops it. Failures are ignored. */
  keepAwake(): Promise<() => void>;
  /** Presents the page's queued dialogs to a surface; answers the uninstall function. */
  installDialogSurface(surface: DialogSurface): () => void;
  /** Window listing, capture and input of the native side. */
  preview: PreviewCommands;
  /** Saves an uploaded image as a private file; answers its path. */
  saveImage(bytes: Uint8Array, extension: string): Promise<string>;
  newId(): string;
  now(): number;
}

type Listener = (state: RemoteAccessState) => void;

const EMPTY: RemoteAccessState = {
  session: null,
  starting: false,
  error: '',
  keepAwake: false,
  previews: [],
  autoShareDevWindows: false,
  resumed: false,
};

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A share from a mirrored snapshot, checked before the panel shows it. */
function asPreviewShare(value: unknown): PreviewShare | null {
  if (!isObject(value) || !isObject(value.preview)) return null;
  const source = asPreviewWindow(value.source);
  const { id, title, owner } = value.preview;
  const status = value.status;
  if (source === null || typeof id !== 'string' || typeof title !== 'string') return null;
  if (status !== 'starting' && status !== 'sharing' && status !== 'error') return null;
  return {
    source,
    preview: {
      id,
      kind: 'native-window',
      title,
      owner: typeof owner === 'string' ? owner : source.owner,
      width: source.width,
      height: source.height,
      interactive: value.preview.interactive === true,
    },
    status,
    error: typeof value.error === 'string' ? value.error : '',
  };
}

export class RemoteControlHub {
  private state: RemoteAccessState = EMPTY;
  private readonly listeners = new Set<Listener>();
  private session: RelayHostSession | null = null;
  private hostSecret: string | null = null;
  private persistTimer: ReturnType<typeof setInterval> | null = null;
  private sessionListeners: (() => void)[] = [];
  private editorSurface: EditorSurface | null = null;
  private dialogSurface: DialogSurface | null = null;
  private stopFollowingEditor: (() => void) | null = null;
  private uninstallDialogs: (() => void) | null = null;
  private stopKeepAwake: (() => void) | null = null;
  private keepAwakeGeneration = 0;
  /** Whether the viewer was let in at the last published state. */
  private viewerLive = false;
  private stateChannel: RemoteChannel | null = null;
  private readonly shares: WindowShares;
  private readonly uploads: ImageUploads;

  constructor(private readonly deps: HubDependencies) {
    const send = (message: Record<string, unknown>) =>
      this.session?.sendControl(message) ?? Promise.resolve();
    this.shares = new WindowShares({
      commands: deps.preview,
      storage: deps.records.storage,
      isConnected: () => this.isRemoteViewerConnected(),
      send,
      publish: () => this.publishShares(),
      newId: deps.newId,
    });
    this.uploads = new ImageUploads({
      send: (message) => void send(message),
      save: deps.saveImage,
      pastePaths: (tabId, paths) =>
        postRemoteChannel(CH.pastePaths, { tabId, paths }, deps.openChannel),
      now: deps.now,
    });
    if (deps.isMainWindow)
      this.state = { ...EMPTY, autoShareDevWindows: this.shares.autoShareDevWindows };
  }

  // ---- the snapshot --------------------------------------------------------------------------

  getRemoteAccessState(): RemoteAccessState {
    return this.state;
  }

  subscribeRemoteAccess(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.state);
    if (!this.deps.isMainWindow)
      postRemoteChannel(CH.control, { type: 'request-state' }, this.deps.openChannel);
    return () => this.listeners.delete(listener);
  }

  /** A viewer is connected and the user let it in. */
  isRemoteViewerConnected(): boolean {
    const session = this.state.session;
    return session?.state === 'connected' && session.viewerApproval === 'allowed';
  }

  private publish(change: Partial<RemoteAccessState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener(this.state);
    if (this.deps.isMainWindow) {
      try {
        this.stateChannel?.postMessage(this.state);
      } catch {
        // The other windows miss one snapshot.
      }
    }
  }

  private publishShares(): void {
    this.publish({
      previews: this.shares.list(),
      autoShareDevWindows: this.shares.autoShareDevWindows,
    });
  }

  /** In a window other than the main one: adopt a snapshot the main window published. */
  adopt(snapshot: unknown): void {
    if (!isObject(snapshot)) return;
    const session = isObject(snapshot.session)
      ? (snapshot.session as unknown as RelaySession)
      : null;
    this.publish({
      session,
      starting: snapshot.starting === true,
      error: typeof snapshot.error === 'string' ? snapshot.error : '',
      keepAwake: snapshot.keepAwake === true,
      previews: Array.isArray(snapshot.previews)
        ? snapshot.previews.map(asPreviewShare).filter((share) => share !== null)
        : [],
      autoShareDevWindows: snapshot.autoShareDevWindows === true,
      resumed: snapshot.resumed === true,
    });
  }

  // ---- operations from any window ------------------------------------------------------------

  startRemoteAccess(stayAwake: boolean): Promise<void> {
    if (this.deps.isMainWindow) return this.startRemoteSession(stayAwake);
    this.publish({ starting: true, error: '' });
    postRemoteChannel(CH.control, { type: 'start', stayAwake }, this.deps.openChannel);
    return Promise.resolve();
  }

  stopRemoteAccess(): void {
    if (this.deps.isMainWindow) this.stopRemoteSession();
    else postRemoteChannel(CH.control, { type: 'stop' }, this.deps.openChannel);
  }

  reconnectRemoteAccess(): void {
    if (this.deps.isMainWindow) this.session?.reconnectNow();
    else postRemoteChannel(CH.control, { type: 'reconnect' }, this.deps.openChannel);
  }

  /** The user's answer to the viewer that shows `code`. */
  answerViewer(code: string, allow: boolean): void {
    if (!this.deps.isMainWindow) {
      postRemoteChannel(
        CH.control,
        { type: allow ? 'allow-viewer' : 'deny-viewer', code },
        this.deps.openChannel,
      );
      return;
    }
    if (allow) this.session?.allowViewer(code);
    else this.session?.denyViewer(code);
  }

  // ---- window sharing from any window --------------------------------------------------------

  /** Shares a window; rejects with the reason when it cannot. */
  startWindowShare(source: PreviewWindow): Promise<void> {
    if (this.deps.isMainWindow) return this.shares.shareWindow(source);
    if (!this.isRemoteViewerConnected()) return Promise.reject(new Error(NO_VIEWER_TEXT));
    postRemoteChannel(CH.control, { type: 'start-preview', source }, this.deps.openChannel);
    return Promise.resolve();
  }

  stopWindowShare(windowId?: number, reason?: string): void {
    if (this.deps.isMainWindow) this.shares.stopSharing(windowId, reason);
    else
      postRemoteChannel(
        CH.control,
        { type: 'stop-preview', windowId, reason },
        this.deps.openChannel,
      );
  }

  setAutoShare(enabled: boolean): void {
    if (this.deps.isMainWindow) this.shares.setAutoShareDevWindows(enabled);
    else postRemoteChannel(CH.control, { type: 'set-auto-share', enabled }, this.deps.openChannel);
  }

  devPreviewCapabilities(): Promise<DevPreviewCapabilities> {
    return this.deps.preview.capabilities();
  }

  listDevWindows(): Promise<PreviewWindow[]> {
    return this.deps.preview.listWindows();
  }

  /** Messages on the control channel, from the other windows (main window only). */
  handleControlMessage(data: unknown): void {
    if (!isObject(data)) return;
    switch (data.type) {
      case 'start':
        void this.startRemoteSession(data.stayAwake === true);
        return;
      case 'stop':
        this.stopRemoteSession();
        return;
      case 'reconnect':
        this.session?.reconnectNow();
        return;
      case 'request-state':
        this.publish({});
        return;
      case 'allow-viewer':
      case 'deny-viewer':
        if (typeof data.code === 'string')
          this.answerViewer(data.code, data.type === 'allow-viewer');
        return;
      case 'set-auto-share':
        this.shares.setAutoShareDevWindows(data.enabled === true);
        return;
      case 'start-preview': {
        const source = asPreviewWindow(data.source);
        if (source !== null)
          this.shares
            .shareWindow(source)
            .catch((error: unknown) =>
              this.publish({ error: messageOf(error, 'Could not share that window.') }),
            );
        return;
      }
      case 'stop-preview':
        this.shares.stopSharing(
          typeof data.windowId === 'number' ? data.windowId : undefined,
          typeof data.reason === 'string' ? data.reason : undefined,
        );
        return;
    }
  }

  // ---- the session ---------------------------------------------------------------------------

  async startRemoteSession(stayAwake: boolean, resume?: PersistedRelaySession): Promise<void> {
    if (this.state.starting) return;
    this.stopRemoteSession(true);
    this.publish({ starting: true, error: '', keepAwake: stayAwake, session: null });
    try {
      const created = resume
        ? { sessionId: resume.sessionId, hostSecret: resume.hostSecret }
        : await this.deps.createSession();
      this.hostSecret = created.hostSecret;
      const session = this.deps.makeSession(
        created,
        {
          onState: (s) => this.onSessionState(session, s),
          onInput: (bytes) => postRemoteChannel(CH.input, bytes, this.deps.openChannel),
          onResize: (cols, rows) =>
            postRemoteChannel(CH.resize, { cols, rows }, this.deps.openChannel),
          onControl: (message) => this.routeViewerMessage(message),
        },
        { autoExtend: true, ...(resume ? { expiresAt: resume.expiresAt } : {}) },
      );
      this.openSessionListeners(session);
      const send = (message: Record<string, unknown>) => session.sendControl(message);
      this.dialogSurface = new DialogSurface(send);
      this.uninstallDialogs = this.deps.installDialogSurface(this.dialogSurface);
      this.editorSurface = new EditorSurface(send);
      this.editorSurface.setSurface(currentEditorSurface());
      this.stopFollowingEditor = onEditorSurfaceChange((surface) =>
        this.editorSurface?.setSurface(surface),
      );
      this.session = session;
      this.state = { ...this.state, resumed: resume !== undefined };
      session.start();
      this.publish({ session: session.getSession() });
      this.persist();
      this.persistTimer = setInterval(() => this.persist(), PERSIST_INTERVAL_MS);
      if (stayAwake) this.startKeepAwake();
      postRemoteChannel(CH.dimsRequest, 'request', this.deps.openChannel);
    } catch (error) {
      this.stopRemoteSession();
      this.publish({ error: messageOf(error, 'Failed to start remote session') });
    }
    this.publish({ starting: false });
  }

  stopRemoteSession(keepRecord = false): void {
    const hadSession = this.session !== null;
    this.shares.stopAutoShare();
    this.shares.stopSharing(undefined, SESSION_ENDED_REASON);
    this.uploads.dropAll();
    this.session?.destroy();
    this.session = null;
    if (this.persistTimer !== null) clearInterval(this.persistTimer);
    this.persistTimer = null;
    this.hostSecret = null;
    for (const stop of this.sessionListeners) stop();
    this.sessionListeners = [];
    this.stopFollowingEditor?.();
    this.stopFollowingEditor = null;
    this.editorSurface = null;
    this.uninstallDialogs?.();
    this.uninstallDialogs = null;
    this.dialogSurface = null;
    this.viewerLive = false;
    if (hadSession) postRemoteChannel(CH.paneMode, { enabled: false }, this.deps.openChannel);
    if (!keepRecord) forgetPersistedRelaySession(this.deps.records);
    if (hadSession) postRemoteChannel(CH.resize, { reset: true }, this.deps.openChannel);
    this.endKeepAwake();
    this.publish({ session: null, keepAwake: false, starting: false, resumed: false });
  }

  private onSessionState(session: RelayHostSession, snapshot: RelaySession): void {
    if (this.session !== null && this.session !== session) return;
    const live = snapshot.state === 'connected' && snapshot.viewerApproval === 'allowed';
    const wasLive = this.viewerLive;
    this.viewerLive = live;
    this.publish({ session: snapshot });
    if (snapshot.state === 'disconnected') forgetPersistedRelaySession(this.deps.records);
    if (live && !wasLive) {
      // A viewer the user let in: every pane re-sends its screen, the tab list goes out.
      postRemoteChannel(CH.replayRequest, 'replay', this.deps.openChannel);
      postRemoteChannel(CH.tabsRequest, 'request', this.deps.openChannel);
      postRemoteChannel(CH.modesRequest, 'modes', this.deps.openChannel);
      postRemoteChannel(CH.dimsRequest, 'request', this.deps.openChannel);
      this.dialogSurface?.resend();
      this.shares.announcePreviews();
      void this.shares.startAutoShare();
    }
    if (!live && wasLive && !snapshot.viewerConnected) {
      this.shares.stopAutoShare();
      this.uploads.dropAll();
      postRemoteChannel(CH.resize, { reset: true }, this.deps.openChannel);
    }
  }

  private openSessionListeners(session: RelayHostSession): void {
    const listen = (name: string, handle: (data: unknown) => void) => {
      const stop = listenRemoteChannel(name, handle, this.deps.openChannel);
      if (stop !== null) this.sessionListeners.push(stop);
    };
    listen(CH.output, (data) => {
      const bytes = channelBytes(data);
      if (bytes !== null) session.sendOutput(bytes);
    });
    listen(CH.dims, (data) => {
      if (!isObject(data)) return;
      const { cols, rows } = data;
      if (typeof cols === 'number' && typeof rows === 'number' && cols > 0 && rows > 0)
        session.sendResize(Math.floor(cols), Math.floor(rows));
    });
    listen(CH.modes, (data) => {
      if (!isObject(data)) return;
      const { mouseMode, mouseSgr, altScreen, bracketedPaste, applicationCursorKeys } = data;
      void session.sendControl({
        type: 'terminal-modes',
        mouseMode,
        mouseSgr,
        altScreen,
        bracketedPaste,
        applicationCursorKeys,
      });
    });
    listen(CH.panes, (data) => {
      if (isObject(data) && data.type === 'panes') void session.sendControl(data);
    });
    listen(CH.tabs, (data) => {
      if (isObject(data) && (data.type === 'tabs' || data.type === 'notice'))
        void session.sendControl(data);
    });
  }

  /** A decrypted control message from the viewer, by its type. */
  routeViewerMessage(message: { type: string } & Record<string, unknown>): void {
    const post = (name: string, value: unknown) =>
      postRemoteChannel(name, value, this.deps.openChannel);
    switch (message.type) {
      case 'request-tabs':
        return post(CH.tabsRequest, 'request');
      case 'request-panes':
        return post(CH.panesRequest, 'request');
      case 'select-pane':
        return post(CH.paneAction, message);
      case 'resize-panes':
        if (Array.isArray(message.panes)) post(CH.paneResize, message.panes);
        return;
      case 'request-replay':
        return post(CH.replayRequest, 'replay');
      case 'request-editor':
      case 'editor-request-lines':
      case 'editor-command':
        void this.editorSurface?.handle(message);
        return;
      case 'dialog-submit':
      case 'dialog-query':
        void this.dialogSurface?.handle(message);
        return;
      case 'request-terminal-modes':
        return post(CH.modesRequest, 'modes');
      case 'terminal-mouse': {
        const modifiers = isObject(message.modifiers) ? message.modifiers : {};
        return post(CH.mouse, {
          action: message.action,
          row: message.row,
          col: message.col,
          button: message.button,
          buttons: message.buttons,
          wheelDown: message.wheelDown,
          modifiers: { shift: modifiers.shift, alt: modifiers.alt, ctrl: modifiers.ctrl },
        });
      }
      case 'select-tab':
      case 'new-tab':
      case 'close-tab':
      case 'duplicate-tab':
      case 'move-tab':
        return post(CH.tabAction, message);
      case 'request-preview':
        return this.shares.announcePreviews();
      case 'preview-pointer':
      case 'preview-key':
        return this.shares.handleInput(message);
      case 'image-upload-start':
      case 'image-upload-chunk':
      case 'image-upload-complete':
      case 'image-upload-cancel':
        void this.uploads.handle(message);
        return;
      default:
        // Unknown types are ignored.
        return;
    }
  }

  // ---- persistence and keep-awake ------------------------------------------------------------

  persist(): void {
    if (this.session === null) return;
    void persistRelaySession(
      this.deps.records,
      this.session.getSession(),
      this.hostSecret,
      this.state.keepAwake,
    );
  }

  private startKeepAwake(): void {
    this.endKeepAwake();
    const generation = ++this.keepAwakeGeneration;
    this.deps.keepAwake().then(
      (stop) => {
        if (generation === this.keepAwakeGeneration) this.stopKeepAwake = stop;
        else stop();
      },
      () => {
        // No login manager to hold the lock: the session runs without it.
      },
    );
  }

  private endKeepAwake(): void {
    this.keepAwakeGeneration++;
    this.stopKeepAwake?.();
    this.stopKeepAwake = null;
  }

  // ---- wiring into a window ------------------------------------------------------------------

  /** The main window: control channel, reconnection on focus, persistence on hide, resume. */
  wireRemoteHost(
    win: Pick<Window, 'addEventListener' | 'removeEventListener'>,
    doc?: Document,
  ): () => void {
    const stopControl = listenRemoteChannel(
      CH.control,
      (data) => this.handleControlMessage(data),
      this.deps.openChannel,
    );
    try {
      this.stateChannel = this.deps.openChannel(CH.controlState);
    } catch {
      this.stateChannel = null;
    }
    this.publish({});
    const reconnect = () => this.session?.reconnectNow();
    const onVisible = () => {
      if (doc?.visibilityState === 'visible') reconnect();
    };
    const onHide = () => this.persist();
    win.addEventListener('online', reconnect);
    win.addEventListener('focus', reconnect);
    doc?.addEventListener('visibilitychange', onVisible);
    win.addEventListener('pagehide', onHide);
    win.addEventListener('beforeunload', onHide);
    void loadPersistedRelaySession(this.deps.records).then((record) => {
      if (record !== null && shouldResume(record))
        void this.startRemoteSession(record.keepAwake, record);
      else forgetPersistedRelaySession(this.deps.records);
    });
    return () => {
      stopControl?.();
      win.removeEventListener('online', reconnect);
      win.removeEventListener('focus', reconnect);
      doc?.removeEventListener('visibilitychange', onVisible);
      win.removeEventListener('pagehide', onHide);
      win.removeEventListener('beforeunload', onHide);
      this.stateChannel?.close();
      this.stateChannel = null;
    };
  }

  /** Any other window: mirror the main window's snapshots. */
  followRemoteHost(): () => void {
    const stop = listenRemoteChannel(
      CH.controlState,
      (data) => this.adopt(data),
      this.deps.openChannel,
    );
    postRemoteChannel(CH.control, { type: 'request-state' }, this.deps.openChannel);
    return () => stop?.();
  }
}

/** The hub over the page's own channels, relay and storage. */
export function pageHubDependencies(
  isMainWindow: boolean,
  records: RelayRecordStore,
  keepAwake: () => Promise<() => void>,
): HubDependencies {
  return {
    isMainWindow,
    openChannel: openBroadcastChannel,
    createSession: () => createRelaySession(),
    makeSession: (created, callbacks, options) =>
      new RelayHostSession(created.sessionId, created.hostSecret, SESSION_HOURS, callbacks, {
        ...options,
        url: relayConnectUrl(serviceOrigin(), created.sessionId, created.hostSecret),
      }),
    records,
    keepAwake,
    installDialogSurface,
    preview: {
      capabilities: () => invoke('dev_preview_capabilities'),
      listWindows: () => invoke('dev_preview_list_windows'),
      capture: (windowId, maxWidth, maxHeight, quality) =>
        invoke('dev_preview_capture_window', { windowId, maxWidth, maxHeight, quality }),
      injectPointer: (input) => invoke('dev_preview_inject_pointer', { input }),
      injectKey: (input) => invoke('dev_preview_inject_key', { input }),
    },
    saveImage: savePastedImage,
    newId: () => crypto.randomUUID(),
    now: () => Date.now(),
  };
}
