// Mirrors a terminal pane to the remote-access host over the cross-window channels it listens
// on. A pane with a viewer pane index mirrors while its tab is shown, each chunk tagged with the
// index; without an index only the active pane mirrors, untagged. The active pane also takes
// the viewer's keys, size and mouse, and reports its modes and size. Output is posted only
// while a viewer is connected, so a session without one costs the pane nothing.
import { framePaneOutput } from '../../common/lib/framePaneOutput';
import { encodeMouseEvent, type MouseAction } from '../core/encodeMouseReport';
import type { TerminalScreen } from '../core/TerminalScreen';

export const TERMINAL_MIRROR_CHANNELS = {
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
} as const;

const CH = TERMINAL_MIRROR_CHANNELS;

export interface MirrorChannel {
  postMessage(message: unknown): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  close(): void;
}

export interface TerminalMirrorHost {
  readonly screen: TerminalScreen;
  writeToPty(bytes: Uint8Array): void;
  openChannel?(name: string): MirrorChannel;
}

/** What the pane binds once its own sizing exists. */
export interface TerminalMirrorBinding {
  /** Resizes screen, view and session to this grid. */
  resizeGrid(rows: number, cols: number): void;
  /** Back to the grid that fits the pane's own box. */
  fitOwnBox(): void;
  isViewerConnected(): boolean;
}

export interface MirrorPlace {
  paneId: string;
  index: number | undefined;
  active: boolean;
  visible: boolean;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function bytesOf(data: unknown): Uint8Array | null {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return null;
}

/** A viewer's mouse message, checked; null when it is not one. */
export function readRemoteMouse(data: unknown): MouseAction | null {
  if (!isObject(data)) return null;
  const { action, row, col, button, buttons, wheelDown, modifiers } = data;
  if (action !== 'down' && action !== 'up' && action !== 'move' && action !== 'wheel') return null;
  const cell = (n: unknown) => typeof n === 'number' && Number.isInteger(n) && n >= 0 && n < 10000;
  if (!cell(row) || !cell(col)) return null;
  const m = isObject(modifiers) ? modifiers : {};
  return {
    action,
    row: row as number,
    col: col as number,
    button: typeof button === 'number' && Number.isInteger(button) ? button : 0,
    buttons: typeof buttons === 'number' && Number.isInteger(buttons) ? buttons : 0,
    wheelDown: wheelDown === true,
    modifiers: { shift: m.shift === true, alt: m.alt === true, ctrl: m.ctrl === true },
  };
}

export class TerminalRemoteMirror {
  private place: MirrorPlace = { paneId: '', index: undefined, active: false, visible: false };
  private readonly listening = new Map<string, MirrorChannel>();
  private outputChannel: MirrorChannel | null = null;
  private previousModeChange: (() => void) | null = null;
  private modesHooked = false;

  private binding: TerminalMirrorBinding = {
    resizeGrid: () => {},
    fitOwnBox: () => {},
    isViewerConnected: () => false,
  };

  constructor(private readonly host: TerminalMirrorHost) {}

  bind(binding: TerminalMirrorBinding): void {
    this.binding = binding;
  }

  private open(name: string): MirrorChannel {
    if (this.host.openChannel) return this.host.openChannel(name);
    const channel = new BroadcastChannel(name);
    const mirror: MirrorChannel = {
      postMessage: (message) => channel.postMessage(message),
      onmessage: null,
      close: () => channel.close(),
    };
    channel.onmessage = (event) => mirror.onmessage?.({ data: event.data as unknown });
    return mirror;
  }

  private post(name: string, message: unknown): void {
    try {
      const channel = this.open(name);
      channel.postMessage(message);
      channel.close();
    } catch {
      // Nobody hears a channel that cannot be opened.
    }
  }

  private get mirroring(): boolean {
    const { index, active, visible } = this.place;
    return index !== undefined ? visible : active;
  }

  /** Follows the pane's place; starts and stops the listeners that place calls for. */
  update(place: MirrorPlace): void {
    const wasMirroring = this.mirroring;
    const wasActive = this.place.active;
    this.place = place;
    const wanted = new Set<string>();
    if (this.mirroring) wanted.add(CH.replayRequest).add(CH.paneResize);
    if (place.active)
      for (const name of [CH.input, CH.resize, CH.mouse, CH.modesRequest, CH.dimsRequest])
        wanted.add(name);
    for (const [name, channel] of this.listening) {
      if (wanted.has(name)) continue;
      channel.close();
      this.listening.delete(name);
    }
    for (const name of wanted) {
      if (this.listening.has(name)) continue;
      try {
        const channel = this.open(name);
        channel.onmessage = (event) => {
          try {
            this.handle(name, event.data);
          } catch {
            // A malformed message is dropped.
          }
        };
        this.listening.set(name, channel);
      } catch {
        // This pane misses that channel.
      }
    }
    if (place.active && !this.modesHooked) {
      this.modesHooked = true;
      this.previousModeChange = this.host.screen.onModeChange;
      const previous = this.previousModeChange;
      this.host.screen.onModeChange = () => {
        previous?.();
        this.postModes();
      };
    } else if (!place.active && this.modesHooked) {
      this.unhookModes();
    }
    if (place.active && !wasActive) this.postModes();
    if (this.mirroring && !wasMirroring) this.replay();
  }

  private unhookModes(): void {
    this.modesHooked = false;
    this.host.screen.onModeChange = this.previousModeChange;
    this.previousModeChange = null;
  }

  /** Every raw output chunk of the pane (posting copies it; the chunk itself is not kept). */
  output(bytes: Uint8Array): void {
    if (!this.mirroring || !this.binding.isViewerConnected()) return;
    this.postOutput(bytes);
  }

  private postOutput(bytes: Uint8Array): void {
    const index = this.place.index;
    let message: Uint8Array;
    try {
      message = index === undefined ? bytes : framePaneOutput(index, bytes);
    } catch {
      return; // an index outside 0..254 tags nothing
    }
    try {
      this.outputChannel ??= this.open(CH.output);
      this.outputChannel.postMessage(message);
    } catch {
      // Dropped and opened again on the next chunk.
      try {
        this.outputChannel?.close();
      } catch {
        // Already closed.
      }
      this.outputChannel = null;
    }
  }

  replay(): void {
    if (!this.mirroring || !this.binding.isViewerConnected()) return;
    this.postOutput(this.host.screen.serializeScreen());
  }

  postModes(): void {
    if (!this.place.active) return;
    const s = this.host.screen;
    this.post(CH.modes, {
      mouseMode: s.mouseMode,
      mouseSgr: s.mouseSgr,
      altScreen: s.isAltScreen,
      bracketedPaste: s.bracketedPaste,
      applicationCursorKeys: s.applicationCursorKeys,
    });
  }

  /** The pane's size after a refit of its own (active pane only). */
  postDims(): void {
    if (!this.place.active) return;
    this.post(CH.dims, { cols: this.host.screen.cols, rows: this.host.screen.rows });
  }

  private handle(name: string, data: unknown): void {
    switch (name) {
      case CH.replayRequest:
        this.replay();
        return;
      case CH.paneResize: {
        if (!Array.isArray(data)) return;
        const entry = data.find((e) => isObject(e) && e.id === this.place.paneId) as
          Record<string, unknown> | undefined;
        if (entry === undefined) return;
        const rows = Math.max(1, Math.floor(Number(entry.rows)) || 1);
        const cols = Math.max(1, Math.floor(Number(entry.cols)) || 1);
        if (rows !== this.host.screen.rows || cols !== this.host.screen.cols)
          this.binding.resizeGrid(Math.min(rows, 1000), Math.min(cols, 1000));
        this.replay();
        return;
      }
      case CH.input: {
        const bytes = bytesOf(data);
        if (bytes !== null && bytes.length > 0) this.host.writeToPty(bytes);
        return;
      }
      case CH.resize: {
        if (!isObject(data)) return;
        if (data.reset === true) {
          this.binding.fitOwnBox();
          return;
        }
        const { cols, rows } = data;
        if (typeof cols !== 'number' || typeof rows !== 'number') return;
        if (!(cols >= 1 && rows >= 1 && cols <= 1000 && rows <= 1000)) return;
        this.binding.resizeGrid(Math.floor(rows), Math.floor(cols));
        return;
      }
      case CH.mouse: {
        const action = readRemoteMouse(data);
        if (action === null) return;
        const s = this.host.screen;
        const bytes = encodeMouseEvent(action, { mouseMode: s.mouseMode, mouseSgr: s.mouseSgr });
        if (bytes !== null) this.host.writeToPty(bytes);
        return;
      }
      case CH.modesRequest:
        this.postModes();
        return;
      case CH.dimsRequest:
        this.postDims();
        return;
    }
  }

  dispose(): void {
    for (const channel of this.listening.values()) channel.close();
    this.listening.clear();
    this.outputChannel?.close();
    this.outputChannel = null;
    if (this.modesHooked) this.unhookModes();
  }
}
