// Window sharing: another application's window streamed to the remote viewer as JPEG frames,
// with the viewer's clicks and keys posted back into it, and auto-share of new windows that
// processes started from the terminal sessions open. Each share captures its next frame only
// after the last one was sent, so a slow link lowers the frame rate instead of queueing frames;
// a generation counter per window makes the loop of a stopped or restarted share end quietly.
import type {
  DevPreviewCapabilities,
  PreviewFrame,
  PreviewKeyInput,
  PreviewPointerInput,
  PreviewWindow,
} from '../bridge/records';

export const WINDOW_SHARE_LIMITS = {
  /** The capture box: a full-HD screen with room for a taller window, never upscaled. */
  maxWidth: 1920,
  maxHeight: 1200,
  /** JPEG quality: text in a browser stays readable at a few hundred KiB a frame. */
  quality: 78,
  /** Pause after a frame was sent: about two frames a second on a fast link. */
  framePauseMs: 500,
  /** How often auto-share looks for new windows. */
  autoSharePollMs: 1500,
} as const;

export const NO_VIEWER_TEXT = 'Connect a remote viewer before sharing a window.';
export const HOST_STOPPED_REASON = 'Host stopped sharing';
export const SESSION_ENDED_REASON = 'Remote session ended';
export const RETRY_REASON = 'Retrying capture';
export const AUTO_SHARE_STORAGE_KEY = 'pendra-remote-preview-settings';

/** What the viewer is told about a share. */
export interface RemotePreview {
  id: string;
  kind: 'native-window';
  title: string;
  owner: string;
  width: number;
  height: number;
  interactive: boolean;
}

export type PreviewShareStatus = 'starting' | 'sharing' | 'error';

/** The main window's record of one share. */
export interface PreviewShare {
  source: PreviewWindow;
  preview: RemotePreview;
  status: PreviewShareStatus;
  error: string;
}

/** The native preview commands, as a parameter so the loops run in node tests. */
export interface PreviewCommands {
  capabilities(): Promise<DevPreviewCapabilities>;
  listWindows(): Promise<PreviewWindow[]>;
  capture(
    windowId: number,
    maxWidth: number,
    maxHeight: number,
    quality: number,
  ): Promise<PreviewFrame>;
  injectPointer(input: PreviewPointerInput): Promise<unknown>;
  injectKey(input: PreviewKeyInput): Promise<unknown>;
}

export interface PreferenceStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** What the shares need of the hub. */
export interface WindowShareHost {
  commands: PreviewCommands;
  storage: PreferenceStorage;
  /** A viewer is connected and let in. */
  isConnected(): boolean;
  /** Sends a control message; resolves once it has gone out. */
  send(message: Record<string, unknown>): Promise<void>;
  /** The shares or the preference changed. */
  publish(): void;
  newId(): string;
}

function messageOf(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error !== '') return error;
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}

/** The stored auto-share preference; anything unreadable counts as off. */
export function loadAutoShare(storage: PreferenceStorage): boolean {
  try {
    const stored = JSON.parse(storage.getItem(AUTO_SHARE_STORAGE_KEY) ?? 'null') as unknown;
    return (
      typeof stored === 'object' &&
      stored !== null &&
      (stored as Record<string, unknown>).autoShareDevWindows === true
    );
  } catch {
    return false;
  }
}

const isFiniteNumber = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);
const clampUnit = (value: number) => Math.min(1, Math.max(0, value));

/** A window record from another window or the viewer, checked; null when it is not one. */
export function asPreviewWindow(value: unknown): PreviewWindow | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (
    !Number.isSafeInteger(v.id) ||
    typeof v.title !== 'string' ||
    typeof v.owner !== 'string' ||
    !Number.isSafeInteger(v.width) ||
    !Number.isSafeInteger(v.height)
  )
    return null;
  return {
    id: v.id as number,
    ownerPid: Number.isSafeInteger(v.ownerPid) ? (v.ownerPid as number) : 0,
    owner: v.owner,
    title: v.title,
    width: v.width as number,
    height: v.height as number,
    launchedByPendra: v.launchedByPendra === true,
  };
}

export class WindowShares {
  private readonly shares = new Map<number, PreviewShare>();
  private readonly generations = new Map<number, number>();
  private readonly captureTimers = new Map<number, ReturnType<typeof setTimeout>>();
  private readonly sequences = new Map<number, number>();
  private autoShare: boolean;
  private autoShareGeneration = 0;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private seenWindows = new Set<number>();

  constructor(private readonly host: WindowShareHost) {
    this.autoShare = loadAutoShare(host.storage);
  }

  list(): PreviewShare[] {
    return [...this.shares.values()];
  }

  get autoShareDevWindows(): boolean {
    return this.autoShare;
  }

  // ---- sharing -------------------------------------------------------------------------------

  /** Starts sharing a window; rejects without a viewer. Sharing a shared window does nothing. */
  async shareWindow(source: PreviewWindow): Promise<void> {
    if (!this.host.isConnected()) throw new Error(NO_VIEWER_TEXT);
    if (this.shares.has(source.id)) return;
    const generation = this.raiseGeneration(source.id);
    const preview: RemotePreview = {
      id: this.host.newId(),
      kind: 'native-window',
      title: source.title !== '' ? source.title : source.owner,
      owner: source.owner,
      width: source.width,
      height: source.height,
      interactive: true,
    };
    this.shares.set(source.id, { source, preview, status: 'starting', error: '' });
    this.sequences.set(source.id, 0);
    this.host.publish();
    void this.host.send({ type: 'preview-start', preview });
    await this.captureFrame(source.id, generation);
  }

  /** Stops one share, or every share without a window id. */
  stopSharing(windowId?: number, reason: string = HOST_STOPPED_REASON): void {
    const ids =
      windowId === undefined
        ? new Set([...this.shares.keys(), ...this.captureTimers.keys()])
        : new Set([windowId]);
    for (const id of ids) {
      this.raiseGeneration(id);
      const timer = this.captureTimers.get(id);
      if (timer !== undefined) clearTimeout(timer);
      this.captureTimers.delete(id);
      this.sequences.delete(id);
      const share = this.shares.get(id);
      if (share === undefined) continue;
      void this.host.send({ type: 'preview-stop', previewId: share.preview.id, reason });
      this.shares.delete(id);
    }
    this.host.publish();
  }

  /** Tells the viewer of every share again (a viewer that reconnected, or asked). */
  announcePreviews(): void {
    for (const share of this.shares.values())
      void this.host.send({ type: 'preview-start', preview: share.preview });
  }

  private raiseGeneration(windowId: number): number {
    const next = (this.generations.get(windowId) ?? 0) + 1;
    this.generations.set(windowId, next);
    return next;
  }

  private isCurrent(windowId: number, generation: number): boolean {
    return this.generations.get(windowId) === generation && this.shares.has(windowId);
  }

  private async captureFrame(windowId: number, generation: number): Promise<void> {
    this.captureTimers.delete(windowId);
    if (!this.isCurrent(windowId, generation)) return;
    try {
      const frame = await this.host.commands.capture(
        windowId,
        WINDOW_SHARE_LIMITS.maxWidth,
        WINDOW_SHARE_LIMITS.maxHeight,
        WINDOW_SHARE_LIMITS.quality,
      );
      if (!this.isCurrent(windowId, generation)) return;
      const share = this.shares.get(windowId) as PreviewShare;
      const sequence = (this.sequences.get(windowId) ?? 0) + 1;
      this.sequences.set(windowId, sequence);
      await this.host.send({
        type: 'preview-frame',
        previewId: share.preview.id,
        sequence,
        mime: frame.mime,
        width: frame.width,
        height: frame.height,
        data: frame.data,
      });
      // Stopped (or stopped and shared again) while the frame was on its way.
      if (!this.isCurrent(windowId, generation)) return;
      if (share.status !== 'sharing') {
        this.shares.set(windowId, { ...share, status: 'sharing', error: '' });
        this.host.publish();
      }
      this.captureTimers.set(
        windowId,
        setTimeout(
          () => void this.captureFrame(windowId, generation),
          WINDOW_SHARE_LIMITS.framePauseMs,
        ),
      );
    } catch (error) {
      if (!this.isCurrent(windowId, generation)) return;
      const share = this.shares.get(windowId) as PreviewShare;
      const message = messageOf(error, 'Window capture failed.');
      this.shares.set(windowId, { ...share, status: 'error', error: message });
      this.host.publish();
      void this.host.send({ type: 'preview-stop', previewId: share.preview.id, reason: message });
    }
  }

  // ---- input from the viewer -----------------------------------------------------------------

  /** A "preview-pointer" or "preview-key" message; failures of the posting are ignored. */
  handleInput(message: { type: string } & Record<string, unknown>): void {
    const share = this.list().find((s) => s.preview.id === message.previewId);
    if (share === undefined || !share.preview.interactive) return;
    const windowId = share.source.id;
    const modifiers = (message.modifiers ?? 0) as number;
    if (message.type === 'preview-pointer') {
      const { x, y } = message;
      if (!isFiniteNumber(x) || !isFiniteNumber(y)) return;
      // The native side checks every field again; a bad one is refused there and ignored here.
      const input = {
        windowId,
        action: message.action,
        x: clampUnit(x),
        y: clampUnit(y),
        button: message.button,
        wheelX: message.wheelX,
        wheelY: message.wheelY,
        modifiers,
      } as PreviewPointerInput;
      this.host.commands.injectPointer(input).catch(() => {});
    } else if (message.type === 'preview-key') {
      const input = {
        windowId,
        action: message.action,
        keyCode: message.keyCode,
        key: message.key,
        text: message.text,
        modifiers,
        repeat: message.repeat ?? false,
      } as PreviewKeyInput;
      this.host.commands.injectKey(input).catch(() => {});
    }
  }

  // ---- auto-share ----------------------------------------------------------------------------

  setAutoShareDevWindows(enabled: boolean): void {
    this.autoShare = enabled;
    try {
      this.host.storage.setItem(
        AUTO_SHARE_STORAGE_KEY,
        JSON.stringify({ autoShareDevWindows: enabled }),
      );
    } catch {
      // Not stored: the choice holds until the page reloads.
    }
    this.host.publish();
    void this.startAutoShare();
  }

  stopAutoShare(): void {
    this.autoShareGeneration += 1;
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.seenWindows = new Set();
  }

  /** Watches for new windows of the sessions' processes; the windows open now are left alone. */
  async startAutoShare(): Promise<void> {
    this.stopAutoShare();
    if (!this.autoShare || !this.host.isConnected()) return;
    const generation = this.autoShareGeneration;
    try {
      const capabilities = await this.host.commands.capabilities();
      if (generation !== this.autoShareGeneration || !capabilities.nativeWindowCapture) return;
      const windows = await this.host.commands.listWindows();
      if (generation !== this.autoShareGeneration) return;
      this.seenWindows = new Set(windows.map((w) => w.id));
    } catch {
      if (generation !== this.autoShareGeneration) return;
      this.seenWindows = new Set();
    }
    this.schedulePoll(generation);
  }

  private schedulePoll(generation: number): void {
    this.pollTimer = setTimeout(
      () => void this.poll(generation),
      WINDOW_SHARE_LIMITS.autoSharePollMs,
    );
  }

  private async poll(generation: number): Promise<void> {
    this.pollTimer = null;
    const stillOn = () =>
      generation === this.autoShareGeneration && this.autoShare && this.host.isConnected();
    if (!stillOn()) return;
    try {
      const windows = await this.host.commands.listWindows();
      if (!stillOn()) return;
      const fresh = windows.filter((w) => !this.seenWindows.has(w.id) && w.launchedByPendra);
      this.seenWindows = new Set(windows.map((w) => w.id));
      for (const window of fresh) {
        if (!stillOn()) break;
        await this.shareWindow(window);
      }
    } catch {
      // This round ends; the next one tries again.
    }
    if (generation === this.autoShareGeneration) this.schedulePoll(generation);
  }
}
