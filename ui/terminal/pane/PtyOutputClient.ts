// The owner of one terminal session on the interface side: it starts the native session with
// `create_pty`, feeds the session's output into the parser a display frame at a time, sends
// keys and the screen's own answers back with `write_pty`, passes working-folder changes on,
// sends sizes after a pause, reports the shell's end and closes the session when its pane goes.
//
// Output pacing: each flush parses at least MIN_FLUSH_BYTES, then goes on while the flush has
// used less than FLUSH_TIME_BUDGET_MS, so a fast page parses a flood at its own speed and a slow
// one still draws every frame. When the queue grows past QUEUE_HIGH_WATER_BYTES the channel is
// paused: the native reader then waits on its stream and the program on its terminal, instead of
// the page buffering without bound. Small output is parsed on the next frame as it comes.
//
// Plain TypeScript with its bridge, clock and diagnostics handed in, so it runs in node tests.

import type { CommandArgs, CommandResult } from '../../shell/bridge/commands';
import type { LogDiagnostic } from '../../shell/diagnostics/logDiagnostic';
import { TerminalScreen } from '../core/TerminalScreen';
import { VtParser } from '../core/VtParser';

/** Every flush parses at least this much (when queued), however slow the page. */
export const MIN_FLUSH_BYTES = 8192;
/** Parse time per flush beyond the minimum: about half a 60 Hz frame, leaving the rest to drawing. */
export const FLUSH_TIME_BUDGET_MS = 8;
/** Bytes parsed between two looks at the clock once the minimum is done. */
export const PARSE_SLICE_BYTES = 16384;
/** Queued bytes past which the channel is paused (the session is held back). */
export const QUEUE_HIGH_WATER_BYTES = 4 * 1024 * 1024;
/** Queued bytes at or below which a paused channel is read again. */
export const QUEUE_LOW_WATER_BYTES = 1024 * 1024;
/** After an interrupt, big chunks (the flood the program wrote before it stopped) are dropped this long. */
export const INTERRUPT_WINDOW_MS = 400;
/** A chunk this long or longer is bulk output, dropped inside the interrupt window. */
export const BIG_CHUNK_BYTES = 8192;
/** Sizes reach the session after this pause, so a window drag sends one resize, not dozens. */
export const RESIZE_PAUSE_MS = 250;
/** Flushes also run on this timer, so output keeps flowing while the window paints no frames. */
export const FALLBACK_FLUSH_MS = 16;
/**
 * A cluster at the very end of the output (an emoji the shell echoed) is held by the parser in
 * case more joins it; when no output follows within this time it is written out.
 */
export const HELD_CLUSTER_SETTLE_MS = 16;

type PtyCommand = 'create_pty' | 'write_pty' | 'resize_pty' | 'close_pty' | 'update_session_cwd';

/** Calls one of the terminal commands; rejects with the command's error text. */
export type PtyInvoke = <K extends PtyCommand>(
  command: K,
  args: CommandArgs<K>,
) => Promise<CommandResult<K>>;

/** The stream a session's output arrives on (the bridge's Channel). */
export interface PtyChannel {
  pause(): void;
  resume(): void;
  readonly paused: boolean;
  toJSON(): string;
}

export interface PaneScheduler {
  /** Milliseconds of a monotonic clock. */
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
}

export interface PtyClientDependencies {
  invoke: PtyInvoke;
  createChannel(onmessage: (message: unknown) => void): PtyChannel;
  scheduler: PaneScheduler;
  logDiagnostic: LogDiagnostic;
  /** The `commandDurationThreshold` setting, read at each start. */
  commandDurationThreshold(): number;
}

export interface PtyClientOptions {
  rows: number;
  cols: number;
  cwd?: string | null;
  onCwdChange?: ((cwd: string) => void) | null;
}

export interface PtyExit {
  code: number | undefined;
  signal: string | undefined;
  /** False only when the session said it did not succeed. */
  clean: boolean;
}

interface QueuedChunk {
  bytes: Uint8Array;
  offset: number;
}

interface PendingSize {
  rows: number;
  cols: number;
  pixelWidth: number;
  pixelHeight: number;
}

/** One start of the session; callbacks of an ended run find it no longer live. */
interface Run {
  live: boolean;
  channel: PtyChannel;
}

/** The fixed texts shown when a call fails with something other than an error object. */
const FALLBACK_TEXT = {
  write: 'Failed to write to terminal session.',
  create: 'Failed to start terminal session.',
  resize: 'Failed to resize terminal session.',
} as const;

function failureMessage(failure: unknown, fallback: string): string {
  return failure instanceof Error ? failure.message : fallback;
}

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === 'string' ? failure : String(failure);
}

function bytesOf(data: unknown): Uint8Array | null {
  if (data instanceof Uint8Array) return data;
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  return null;
}

export class PtyOutputClient {
  readonly screen: TerminalScreen;
  readonly parser: VtParser;
  /** The session id once `create_pty` has answered (a reference cell, read at each call). */
  readonly sessionIdRef: { current: string | null } = { current: null };

  private errorText: string | null = null;
  private errorListeners = new Set<(error: string | null) => void>();
  private renderCallback: (() => void) | null = null;
  private exitCallback: ((exit: PtyExit) => void) | null = null;
  private rawOutputCallback: ((bytes: Uint8Array) => void) | null = null;
  private activityCallback: (() => void) | null = null;
  private cwdCallback: ((cwd: string) => void) | null;

  private run: Run | null = null;
  private readonly queue: QueuedChunk[] = [];
  private queueHead = 0;
  private queuedBytes = 0;
  private pausedByQueue = false;
  private flushFrame: number | null = null;
  private flushTimer: number | null = null;
  private settleTimer: number | null = null;
  private activityPending = false;
  private dropUntil = 0;
  private pendingSize: PendingSize | null = null;
  private resizeTimer: number | null = null;
  private lastSentSize: { rows: number; cols: number } | null = null;

  constructor(
    private readonly options: PtyClientOptions,
    private readonly deps: PtyClientDependencies,
  ) {
    this.cwdCallback = options.onCwdChange ?? null;
    this.screen = new TerminalScreen(options.rows, options.cols);
    this.parser = new VtParser(this.screen);
  }

  // ---- state seen by the pane ------------------------------------------------------------

  get error(): string | null {
    return this.errorText;
  }

  /** Calls the listener with every new error text; answers the function that stops it. */
  onErrorChange(listener: (error: string | null) => void): () => void {
    this.errorListeners.add(listener);
    return () => this.errorListeners.delete(listener);
  }

  clearError(): void {
    this.setError(null);
  }

  /** Bytes received and not yet parsed. */
  get backlogBytes(): number {
    return this.queuedBytes;
  }

  setRenderCallback(callback: (() => void) | null): void {
    this.renderCallback = callback;
  }

  setOnExit(callback: ((exit: PtyExit) => void) | null): void {
    this.exitCallback = callback;
  }

  setRawOutputCallback(callback: ((bytes: Uint8Array) => void) | null): void {
    this.rawOutputCallback = callback;
  }

  setActivityCallback(callback: (() => void) | null): void {
    this.activityCallback = callback;
  }

  /** Replaces the callback that receives every new working folder. */
  setCwdChangeCallback(callback: ((cwd: string) => void) | null): void {
    this.cwdCallback = callback;
  }

  // ---- start and teardown ----------------------------------------------------------------

  /** Starts the session. After `teardown` it may start again (a new session, same screen). */
  start(): void {
    if (this.run?.live) return;
    this.sessionIdRef.current = null;
    this.lastSentSize = null;
    let channel: PtyChannel;
    try {
      channel = this.deps.createChannel((message) => this.onMessage(run, message));
    } catch (failure) {
      // No stream (no native bridge): the pane shows why and stays as it is.
      this.setError(failureMessage(failure, FALLBACK_TEXT.create));
      this.deps.logDiagnostic('error', 'pty', 'Failed to create PTY session', failure);
      return;
    }
    const run: Run = { live: true, channel };
    this.run = run;
    const screen = this.screen;
    screen.onWriteBack = (bytes) => this.writeBack(run, bytes);
    screen.onCwdChange = (cwd) => this.cwdChanged(run, cwd);

    this.deps
      .invoke('create_pty', {
        rows: this.screen.rows,
        cols: this.screen.cols,
        pixelWidth: 0,
        pixelHeight: 0,
        cwd: this.options.cwd ?? null,
        commandDurationThreshold: this.deps.commandDurationThreshold(),
        channel: run.channel,
      })
      .then(
        (sessionId) => {
          if (!run.live) {
            // The pane went away while the shell was starting: that shell has no owner left.
            this.closeSession(sessionId);
            return;
          }
          this.sessionIdRef.current = sessionId;
          this.setError(null);
          // A size chosen before the id was known was kept for this moment.
          if (this.pendingSize !== null && this.resizeTimer === null) this.sendPendingSize();
        },
        (failure: unknown) => {
          if (run.live) this.setError(failureMessage(failure, FALLBACK_TEXT.create));
          this.deps.logDiagnostic('error', 'pty', 'Failed to create PTY session', failure);
        },
      );
  }

  /** The pane is going away: stop everything and close the session. */
  teardown(): void {
    const run = this.run;
    if (!run?.live) return;
    run.live = false;
    this.cancelFlush();
    this.cancelSettle();
    if (this.resizeTimer !== null) this.deps.scheduler.clearTimer(this.resizeTimer);
    this.resizeTimer = null;
    this.pendingSize = null;
    this.dropQueue();
    // A paused stream would leave the native reader waiting on it for good.
    run.channel.resume();
    this.pausedByQueue = false;
    if (this.screen.onWriteBack !== null) this.screen.onWriteBack = null;
    if (this.screen.onCwdChange !== null) this.screen.onCwdChange = null;
    const sessionId = this.sessionIdRef.current;
    if (sessionId !== null) this.closeSession(sessionId);
  }

  private closeSession(sessionId: string): void {
    this.deps
      .invoke('close_pty', { sessionId })
      .catch((failure: unknown) =>
        this.deps.logDiagnostic('warn', 'pty', 'Failed to close PTY session', failure),
      );
  }

  // ---- input -----------------------------------------------------------------------------

  /** Sends bytes to the session; before its id is known they are dropped. */
  writeToPty(bytes: Uint8Array): void {
    const sessionId = this.sessionIdRef.current;
    if (sessionId === null || !this.run?.live) return;
    this.deps.invoke('write_pty', { sessionId, data: bytes }).catch((failure: unknown) => {
      if (this.run?.live) this.setError(failureMessage(failure, FALLBACK_TEXT.write));
      this.deps.logDiagnostic('error', 'pty', 'Failed to write PTY input', failure);
    });
  }

  /** Ctrl+C: what is queued is dropped, and bulk output arriving in the next moments too. */
  interruptOutputBacklog(): void {
    if (!this.run?.live) return;
    this.dropQueue();
    this.activityPending = false;
    this.dropUntil = this.deps.scheduler.now() + INTERRUPT_WINDOW_MS;
    this.cancelFlush();
    this.resumeIfDrained();
  }

  /** Resizes the screen now and the session after RESIZE_PAUSE_MS without a newer size. */
  resizePty(rows: number, cols: number, pixelWidth = 0, pixelHeight = 0): void {
    this.screen.resize(rows, cols);
    this.pendingSize = {
      rows: this.screen.rows,
      cols: this.screen.cols,
      pixelWidth: Math.max(0, Math.round(pixelWidth) || 0),
      pixelHeight: Math.max(0, Math.round(pixelHeight) || 0),
    };
    const scheduler = this.deps.scheduler;
    if (this.resizeTimer !== null) scheduler.clearTimer(this.resizeTimer);
    this.resizeTimer = scheduler.setTimer(() => {
      this.resizeTimer = null;
      this.sendPendingSize();
    }, RESIZE_PAUSE_MS);
  }

  private sendPendingSize(): void {
    const size = this.pendingSize;
    const sessionId = this.sessionIdRef.current;
    // Without an id the size stays pending and goes out when the id arrives.
    if (size === null || sessionId === null || !this.run?.live) return;
    this.pendingSize = null;
    const last = this.lastSentSize;
    if (last !== null && last.rows === size.rows && last.cols === size.cols) return;
    this.lastSentSize = { rows: size.rows, cols: size.cols };
    this.deps.invoke('resize_pty', { sessionId, ...size }).catch((failure: unknown) => {
      if (this.run?.live) this.setError(failureMessage(failure, FALLBACK_TEXT.resize));
      this.deps.logDiagnostic('error', 'pty', 'Failed to resize PTY session', failure);
    });
  }

  private writeBack(run: Run, bytes: Uint8Array): void {
    const sessionId = this.sessionIdRef.current;
    if (sessionId === null || !run.live) return;
    this.deps.invoke('write_pty', { sessionId, data: bytes }).catch((failure: unknown) => {
      if (run.live) this.setError(failureText(failure));
      this.deps.logDiagnostic('error', 'pty', 'Failed to write PTY response', failure);
    });
  }

  private cwdChanged(run: Run, cwd: string): void {
    if (!run.live) return;
    this.cwdCallback?.(cwd);
    const sessionId = this.sessionIdRef.current;
    if (sessionId === null) return;
    this.deps
      .invoke('update_session_cwd', { sessionId, cwd })
      .catch((failure: unknown) =>
        this.deps.logDiagnostic('warn', 'pty', 'Failed to update PTY cwd', failure),
      );
  }

  // ---- output ----------------------------------------------------------------------------

  private onMessage(run: Run, message: unknown): void {
    if (!run.live || typeof message !== 'object' || message === null) return;
    const record = message as Record<string, unknown>;
    if (record.exited === true) {
      if (this.queuedBytes > 0) this.flush();
      const code = typeof record.code === 'number' ? record.code : undefined;
      const signal = typeof record.signal === 'string' ? record.signal : undefined;
      this.exitCallback?.({ code, signal, clean: record.success !== false });
      return;
    }
    if (!('data' in record)) return;
    const bytes = bytesOf(record.data);
    if (bytes === null || bytes.length === 0) return;
    if (bytes.length >= BIG_CHUNK_BYTES && this.deps.scheduler.now() < this.dropUntil) return;
    this.queue.push({ bytes, offset: 0 });
    this.queuedBytes += bytes.length;
    this.activityPending = true;
    this.cancelSettle();
    if (this.queuedBytes > QUEUE_HIGH_WATER_BYTES && !run.channel.paused) {
      run.channel.pause();
      this.pausedByQueue = true;
    }
    this.scheduleFlush();
  }

  private scheduleFlush(): void {
    if (this.flushFrame !== null || this.flushTimer !== null) return;
    const scheduler = this.deps.scheduler;
    this.flushFrame = scheduler.requestFrame(() => {
      this.flushFrame = null;
      this.flush();
    });
    this.flushTimer = scheduler.setTimer(() => {
      this.flushTimer = null;
      this.flush();
    }, FALLBACK_FLUSH_MS);
  }

  private cancelFlush(): void {
    const scheduler = this.deps.scheduler;
    if (this.flushFrame !== null) scheduler.cancelFrame(this.flushFrame);
    if (this.flushTimer !== null) scheduler.clearTimer(this.flushTimer);
    this.flushFrame = null;
    this.flushTimer = null;
  }

  private cancelSettle(): void {
    if (this.settleTimer !== null) this.deps.scheduler.clearTimer(this.settleTimer);
    this.settleTimer = null;
  }

  /** Parses one frame's share of the queue, then asks for a drawing. */
  private flush(): void {
    this.cancelFlush();
    if (!this.run?.live || this.queuedBytes === 0) return;
    const scheduler = this.deps.scheduler;
    const started = scheduler.now();
    let taken = 0;
    if (this.activityPending) {
      this.activityPending = false;
      this.activityCallback?.();
    }
    while (this.queuedBytes > 0) {
      const chunk = this.queue[this.queueHead] as QueuedChunk;
      const want = taken < MIN_FLUSH_BYTES ? MIN_FLUSH_BYTES - taken : PARSE_SLICE_BYTES;
      const end = Math.min(chunk.bytes.length, chunk.offset + want);
      // A whole chunk goes on as it is; a part is a view of it, never a copy.
      const piece =
        chunk.offset === 0 && end === chunk.bytes.length
          ? chunk.bytes
          : chunk.bytes.subarray(chunk.offset, end);
      chunk.offset = end;
      this.queuedBytes -= piece.length;
      if (end === chunk.bytes.length) this.shiftQueue();
      taken += piece.length;
      this.rawOutputCallback?.(piece);
      this.parser.process(piece);
      if (!this.run?.live) return; // a callback tore the session down
      if (taken >= MIN_FLUSH_BYTES && scheduler.now() - started >= FLUSH_TIME_BUDGET_MS) break;
    }
    this.resumeIfDrained();
    if (this.queuedBytes > 0) this.scheduleFlush();
    else this.settleTimer = scheduler.setTimer(() => this.settle(), HELD_CLUSTER_SETTLE_MS);
    this.renderCallback?.();
  }

  /** No output followed: a cluster the parser held for what might join it is written now. */
  private settle(): void {
    this.settleTimer = null;
    if (!this.run?.live || this.queuedBytes > 0) return;
    const { cursor } = this.screen;
    const before = `${cursor.row},${cursor.col},${this.screen.wrapPending}`;
    this.parser.flushPendingPrintable();
    // Writing a held cluster always moves the cursor (or sets a pending wrap at the edge).
    if (`${cursor.row},${cursor.col},${this.screen.wrapPending}` !== before)
      this.renderCallback?.();
  }

  private shiftQueue(): void {
    this.queueHead++;
    // The array is compacted now and then rather than shifted at every chunk.
    if (this.queueHead === this.queue.length) {
      this.queue.length = 0;
      this.queueHead = 0;
    } else if (this.queueHead >= 1024) {
      this.queue.splice(0, this.queueHead);
      this.queueHead = 0;
    }
  }

  private dropQueue(): void {
    this.queue.length = 0;
    this.queueHead = 0;
    this.queuedBytes = 0;
  }

  private resumeIfDrained(): void {
    if (this.pausedByQueue && this.queuedBytes <= QUEUE_LOW_WATER_BYTES) {
      this.pausedByQueue = false;
      this.run?.channel.resume();
    }
  }

  private setError(error: string | null): void {
    if (error === this.errorText) return;
    this.errorText = error;
    for (const listener of [...this.errorListeners]) listener(error);
  }
}
