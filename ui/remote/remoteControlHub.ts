// The remote-control hub: the host side of remote access above the encrypted link. It lives
// in the window labelled "main": it starts, resumes and stops the relay session, connects it to
// the panes of every window over the cross-window channels, and turns the viewer's decrypted
// control messages into actions on the host. Every other window forwards its requests to the
// main window and mirrors the state it publishes.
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

export interface RemoteAccessState {
  session: RelaySession | null;
  starting: boolean;
  error: string;
  keepAwake: boolean;
  /** Window shares: not built on this platform, always empty. */
  previews: readonly unknown[];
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

  constructor(private readonly deps: HubDependencies) {}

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
      previews: Array.isArray(snapshot.previews) ? snapshot.previews : [],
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
    }
    if (!live && wasLive && !snapshot.viewerConnected)
      postRemoteChannel(CH.resize, { reset: true }, this.deps.openChannel);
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
      default:
        // Window sharing and image uploads are not offered on this platform; unknown types too.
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
  };
}
