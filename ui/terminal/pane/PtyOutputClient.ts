// The owner of one terminal session on the interface side: it starts the native session with
// `create_pty`, feeds the session's output to the parser through an OutputPacer, sends keys and
// the screen's own answers back with `write_pty`, passes working-folder changes on, sends sizes
// after a pause, reports the shell's end and closes the session when its pane goes away.
//
// Plain TypeScript with its bridge, clock and diagnostics handed in, so it runs in node tests.

import type { CommandArgs, CommandResult } from '../../bridge/commands';
import type { LogDiagnostic } from '../../common/diagnostics/logDiagnostic';
import { TerminalScreen } from '../core/TerminalScreen';
import { VtParser } from '../core/VtParser';
import { OutputPacer, type PtyChannel } from './OutputPacer';
import type { PaneScheduler } from './PaneScheduler';

/** Sizes reach the session after this pause, so a window drag sends one resize, not dozens. */
export const RESIZE_PAUSE_MS = 250;
/** The scrollback a terminal keeps, whatever the setting says. */
export const MIN_SCROLLBACK_LINES = 1000;
export const MAX_SCROLLBACK_LINES = 100_000;

type PtyCommand = 'create_pty' | 'write_pty' | 'resize_pty' | 'close_pty' | 'update_session_cwd';

/** Calls one of the terminal commands; rejects with the command's error text. */
export type PtyInvoke = <K extends PtyCommand>(
  command: K,
  args: CommandArgs<K>,
) => Promise<CommandResult<K>>;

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

/**
 * The threshold as `create_pty` takes it: a number of seconds, or null for the session's own
 * default. Anything else would make the command refuse and leave the pane without a shell.
 */
function durationThreshold(seconds: unknown): number | null {
  return typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : null;
}

function bytesOf(data: unknown): Uint8Array | null {
  if (data instanceof Uint8Array) return data;
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  return null;
}

/**
 * Screen answers that may wait while one is on its way (see writeBack). They go out merged into
 * one write, and a program that asks without reading (a flood of cursor-position queries) leaves
 * them unread in front of whatever is typed next, Ctrl+C included: the shell that follows reads
 * them as keys. At 256 KiB a flood left the prompt unusable for minutes; this much is read in a
 * moment, and no program that reads its answers has more waiting.
 */
export const MAX_WAITING_REPLY_BYTES = 32 * 1024;

/**
 * Answers dropped for a flood are dropped until no query has come for this long. The tail of
 * a flood still reaches the page after the program has stopped (it was on its way, or is
 * parsed in small pieces after Ctrl+C), and its answers would be read by the shell as keys.
 */
export const ANSWER_QUIET_MS = 250;

/**
 * Answers written during one flood of output past which the program asking is taken as not
 * reading them. The line discipline keeps what fits of unread input and discards the rest,
 * so a page that keeps up with its writes never sees answers waiting; without this limit the
 * answers to the tail of such a flood, parsed after the program ended, went to the shell as
 * keys. A program that reads what it asks for (even all 256 palette colours at once) asks
 * for far less than this in one go.
 */
export const MAX_FLOOD_ANSWER_BYTES = 32 * 1024;

/** What waits behind an answer on its way: more answers, and keys typed meanwhile. */
interface WaitingWrite {
  bytes: Uint8Array;
  isKey: boolean;
}

function joinPieces(pieces: Uint8Array[]): Uint8Array {
  if (pieces.length === 1) return pieces[0] as Uint8Array;
  const joined = new Uint8Array(pieces.reduce((total, piece) => total + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    joined.set(piece, at);
    at += piece.length;
  }
  return joined;
}

export class PtyOutputClient {
  readonly screen: TerminalScreen;
  readonly parser: VtParser;
  /** The session id once `create_pty` has answered (a reference cell, read at each call). */
  readonly sessionIdRef: { current: string | null } = { current: null };

  private errorText: string | null = null;
  /** The current error says why the session could not start; only a started session clears it. */
  private startFailed = false;
  private errorListeners = new Set<(error: string | null) => void>();
  private renderCallback: (() => void) | null = null;
  private exitCallback: ((exit: PtyExit) => void) | null = null;
  private rawOutputCallback: ((bytes: Uint8Array) => void) | null = null;
  /** The remote viewer's copy of the raw output, beside the shell's own observer. */
  private mirrorOutputCallback: ((bytes: Uint8Array) => void) | null = null;
  private activityCallback: (() => void) | null = null;
  private cwdCallback: ((cwd: string) => void) | null;

  private run: Run | null = null;
  private readonly pacer: OutputPacer;
  private pendingSize: PendingSize | null = null;
  private resizeTimer: number | null = null;
  private lastSentSize: { rows: number; cols: number } | null = null;
  private replyInFlight = false;
  private waitingReplies: WaitingWrite[] = [];
  private waitingReplyBytes = 0;
  private replyOverflowReported = false;
  /**
   * Answers are dropped while a flood of queries is parsed: one that overflowed the waiting
   * list, or one that Ctrl+C interrupted while answers were waiting.
   */
  private answersHeld = false;
  /** When the last answer was dropped for a flood (see ANSWER_QUIET_MS). */
  private lastHeldAnswerAt = -Infinity;
  /** When the screen last answered a query, whether the answer went out or not. */
  private lastAnswerAt = -Infinity;
  /** Answers written since the current flood of output began (see MAX_FLOOD_ANSWER_BYTES). */
  private floodAnswerBytes = 0;
  private floodDropReported = false;

  constructor(
    private readonly options: PtyClientOptions,
    private readonly deps: PtyClientDependencies,
  ) {
    this.cwdCallback = options.onCwdChange ?? null;
    this.screen = new TerminalScreen(options.rows, options.cols);
    this.parser = new VtParser(this.screen);
    this.pacer = new OutputPacer(this.parser, deps.scheduler, {
      rawOutput: (piece) => {
        this.rawOutputCallback?.(piece);
        this.mirrorOutputCallback?.(piece);
      },
      activity: () => this.activityCallback?.(),
      parsed: () => this.renderCallback?.(),
    });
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

  /**
   * Clears the error of a running session. The reason a session could not start stays: no
   * shell runs behind the pane, so there is nothing the pane could draw that makes it untrue.
   */
  clearError(): void {
    if (!this.startFailed) this.setError(null);
  }

  /** Bytes received and not yet parsed. */
  get backlogBytes(): number {
    return this.pacer.backlogBytes;
  }

  /** Output is queued, or bulk output came a moment ago: the renderer paces its frames. */
  get flooding(): boolean {
    return this.pacer.flooding;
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

  setMirrorOutputCallback(callback: ((bytes: Uint8Array) => void) | null): void {
    this.mirrorOutputCallback = callback;
  }

  setActivityCallback(callback: (() => void) | null): void {
    this.activityCallback = callback;
  }

  /** The `scrollbackLines` setting, applied within MIN_SCROLLBACK_LINES..MAX_SCROLLBACK_LINES. */
  setScrollbackLimit(lines: number): void {
    const wanted = Number.isFinite(lines) ? lines : MIN_SCROLLBACK_LINES;
    this.screen.maxScrollback = Math.min(
      MAX_SCROLLBACK_LINES,
      Math.max(MIN_SCROLLBACK_LINES, wanted),
    );
  }

  /** The program's window title (OSC 0 and 2) goes to this callback. */
  setTitleChangeCallback(callback: ((title: string) => void) | null): void {
    this.screen.onTitleChange = callback;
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
      this.startFailed = true;
      this.setError(failureMessage(failure, FALLBACK_TEXT.create));
      this.deps.logDiagnostic('error', 'pty', 'Failed to create PTY session', failure);
      return;
    }
    const run: Run = { live: true, channel };
    this.run = run;
    this.pacer.start(channel);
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
        commandDurationThreshold: durationThreshold(this.deps.commandDurationThreshold()),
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
          this.startFailed = false;
          this.setError(null);
          // A size chosen before the id was known was kept for this moment.
          if (this.pendingSize !== null && this.resizeTimer === null) this.sendPendingSize();
        },
        (failure: unknown) => {
          if (run.live) {
            this.startFailed = true;
            this.setError(failureMessage(failure, FALLBACK_TEXT.create));
          }
          this.deps.logDiagnostic('error', 'pty', 'Failed to create PTY session', failure);
        },
      );
  }

  /** The pane is going away: stop everything and close the session. */
  teardown(): void {
    const run = this.run;
    if (!run?.live) return;
    run.live = false;
    this.pacer.stop();
    if (this.resizeTimer !== null) this.deps.scheduler.clearTimer(this.resizeTimer);
    this.resizeTimer = null;
    this.pendingSize = null;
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
    if (this.waitingReplies.length > 0) {
      // Answers are waiting to go out: the key follows them, in the order it came.
      this.waitingReplies.push({ bytes, isKey: true });
      return;
    }
    this.deps.invoke('write_pty', { sessionId, data: bytes }).catch((failure: unknown) => {
      if (this.run?.live) this.setError(failureMessage(failure, FALLBACK_TEXT.write));
      this.deps.logDiagnostic('error', 'pty', 'Failed to write PTY input', failure);
    });
  }

  /**
   * Ctrl+C: what is queued is dropped, and bulk output arriving in the next moments too. So are
   * the screen's waiting answers: the program that asked is being stopped, and what follows it
   * (the shell) would read them as typed keys ahead of the Ctrl+C. Keys that waited behind them
   * go out now. When answers were waiting, the program was flooding the screen with queries:
   * the answers to what is left of that flood are dropped too, until the queries stop.
   */
  interruptOutputBacklog(): void {
    if (!this.run?.live) return;
    // Bulk output that asked a moment ago is a flood of queries even when every answer so far
    // has been written: a page that keeps up with its writes leaves none waiting.
    const askingInBulk =
      this.pacer.flooding && this.deps.scheduler.now() - this.lastAnswerAt < ANSWER_QUIET_MS;
    this.pacer.interrupt();
    this.replyOverflowReported = false;
    if (askingInBulk || this.waitingReplies.some((write) => !write.isKey)) this.holdAnswers();
    const keys = this.dropWaitingAnswers();
    if (keys.length > 0) this.writeToPty(joinPieces(keys));
  }

  private holdAnswers(): void {
    this.answersHeld = true;
    this.lastHeldAnswerAt = this.deps.scheduler.now();
  }

  /** Empties the waiting list and answers the keys that were in it, in order. */
  private dropWaitingAnswers(): Uint8Array[] {
    const keys = this.waitingReplies.filter((write) => write.isKey).map((write) => write.bytes);
    this.waitingReplies = [];
    this.waitingReplyBytes = 0;
    return keys;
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

  /**
   * The screen's answers (cursor position, status, attributes, focus reports). While one
   * answer is on its way, later ones wait and go out merged into one `write_pty` when it is
   * done: a flood of queries costs a few calls instead of one each, and the answers keep their
   * order. Past MAX_WAITING_REPLY_BYTES waiting, or MAX_FLOOD_ANSWER_BYTES written in one
   * flood of output, the program asking is not reading them: the waiting answers are dropped, and so is every answer until the flood of output has been parsed and
   * no query has come for ANSWER_QUIET_MS, so that what follows the program (the shell) is not
   * handed its backlog of answers as keys.
   */
  private writeBack(run: Run, bytes: Uint8Array): void {
    const sessionId = this.sessionIdRef.current;
    if (sessionId === null || !run.live) return;
    this.lastAnswerAt = this.deps.scheduler.now();
    if (this.answersHeld) {
      if (
        this.pacer.flooding ||
        this.deps.scheduler.now() - this.lastHeldAnswerAt < ANSWER_QUIET_MS
      ) {
        this.lastHeldAnswerAt = this.deps.scheduler.now();
        return;
      }
      this.answersHeld = false;
    }
    if (!this.pacer.flooding) {
      this.floodAnswerBytes = 0;
      this.floodDropReported = false;
    } else if ((this.floodAnswerBytes += bytes.length) > MAX_FLOOD_ANSWER_BYTES) {
      this.holdForFlood(this.floodDropReported ? null : 'a flood of queries');
      this.floodDropReported = true;
      return;
    }
    if (this.replyInFlight) {
      if (this.waitingReplyBytes + bytes.length > MAX_WAITING_REPLY_BYTES) {
        this.holdForFlood(this.replyOverflowReported ? null : 'too many waiting');
        this.replyOverflowReported = true;
        return;
      }
      this.waitingReplies.push({ bytes, isKey: false });
      this.waitingReplyBytes += bytes.length;
      return;
    }
    this.sendReply(run, sessionId, bytes);
  }

  /**
   * The program asking does not read its answers: the waiting ones are dropped (keys typed
   * meanwhile still go out after the answer on its way) and later ones are held. A reason is
   * written to the diagnostics once per flood.
   */
  private holdForFlood(reason: string | null): void {
    if (reason !== null)
      this.deps.logDiagnostic('warn', 'pty', `Dropped terminal answers: ${reason}`);
    this.waitingReplies = this.waitingReplies.filter((write) => write.isKey);
    this.waitingReplyBytes = 0;
    this.holdAnswers();
  }

  private sendReply(run: Run, sessionId: string, bytes: Uint8Array): void {
    this.replyInFlight = true;
    this.deps
      .invoke('write_pty', { sessionId, data: bytes })
      .catch((failure: unknown) => {
        if (run.live) this.setError(failureText(failure));
        this.deps.logDiagnostic('error', 'pty', 'Failed to write PTY response', failure);
      })
      .finally(() => {
        this.replyInFlight = false;
        const waiting = this.waitingReplies;
        if (waiting.length === 0 || !run.live) return;
        this.waitingReplies = [];
        this.waitingReplyBytes = 0;
        this.replyOverflowReported = false;
        const current = this.sessionIdRef.current;
        if (current !== null)
          this.sendReply(run, current, joinPieces(waiting.map((write) => write.bytes)));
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
    if (typeof message !== 'object' || message === null) return;
    const record = message as Record<string, unknown>;
    // A byte message is given back once its bytes have been parsed or dropped (see Channel).
    const done = typeof record.done === 'function' ? (record.done as () => void) : null;
    if (!run.live) {
      done?.();
      return;
    }
    if (record.exited === true) {
      // What is queued is drawn first in part, the rest in the frames that follow.
      if (this.pacer.backlogBytes > 0) this.pacer.flush();
      const code = typeof record.code === 'number' ? record.code : undefined;
      const signal = typeof record.signal === 'string' ? record.signal : undefined;
      this.exitCallback?.({ code, signal, clean: record.success !== false });
      return;
    }
    const bytes = 'data' in record ? bytesOf(record.data) : null;
    if (bytes !== null) this.pacer.accept(bytes, done);
    else done?.();
  }

  private setError(error: string | null): void {
    if (error === this.errorText) return;
    this.errorText = error;
    for (const listener of [...this.errorListeners]) listener(error);
  }
}
