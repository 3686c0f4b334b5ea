// The queue between a session's output stream and its parser, and the pace at which it is
// parsed. Output is parsed in tasks of its own as it comes (a short piece while the queue is
// idle at once, as it arrives), never inside display frames: with a
// software renderer a frame can take tens of milliseconds, and parsing only there held a flood
// to a fraction of the parser's speed. Each task parses at least MIN_FLUSH_BYTES, then goes on
// while it has used less than FLUSH_TIME_BUDGET_MS and posts the next one when output is left,
// so keys, messages and frames get their turn between slices. Drawing is paced by the pane's
// renderer. Past QUEUE_HIGH_WATER_BYTES the stream is paused, so the page stops taking output
// until the queue has drained (the bridge's flow control).

import type { VtParser } from '../core/VtParser';
import { markStartUp, type PaneScheduler } from './PaneScheduler';

/** Every flush parses at least this much (when queued), however slow the page. */
export const MIN_FLUSH_BYTES = 8192;
/** Parse time per task beyond the minimum: short enough that a key waits at most this long. */
export const FLUSH_TIME_BUDGET_MS = 8;
/** Bytes parsed between two looks at the clock once the minimum is done. */
export const PARSE_SLICE_BYTES = 16384;
/** Queued bytes past which the stream is paused. */
export const QUEUE_HIGH_WATER_BYTES = 4 * 1024 * 1024;
/** Queued bytes at or below which a paused stream is read again. */
export const QUEUE_LOW_WATER_BYTES = 1024 * 1024;
/** After an interrupt, big chunks (the flood the program wrote before it stopped) are dropped this long. */
export const INTERRUPT_WINDOW_MS = 400;
/** A chunk this long or longer is bulk output, dropped inside the interrupt window. */
export const BIG_CHUNK_BYTES = 8192;
/**
 * A cluster at the very end of the output (an emoji the shell echoed) is held by the parser in
 * case more joins it; when no output follows within this time it is written out.
 */
export const HELD_CLUSTER_SETTLE_MS = 16;
/**
 * Bulk output keeps a pane in a flood for this long after its last big chunk, even when the
 * parser has caught up with the queue: a flood the parser keeps pace with is still a flood, and
 * drawing it at every display frame gives the renderer's threads the cores the parser and the
 * shell need.
 */
export const FLOOD_LINGER_MS = 100;

/** The stream a session's output arrives on (the bridge's Channel). */
export interface PtyChannel {
  pause(): void;
  resume(): void;
  readonly paused: boolean;
  toJSON(): string;
}

export interface PacerHooks {
  /**
   * Every piece of output, in order, just before it is parsed. The piece may be a view of memory
   * that later output is copied into once it has been parsed: a hook that keeps bytes copies
   * them.
   */
  rawOutput(piece: Uint8Array): void;
  /** Output arrived since the last flush. */
  activity(): void;
  /** A flush parsed something: time to draw. */
  parsed(): void;
}

interface QueuedChunk {
  bytes: Uint8Array;
  offset: number;
  /** Gives the chunk's memory back once every byte of it has been parsed or dropped. */
  done: (() => void) | null;
}

export class OutputPacer {
  private channel: PtyChannel | null = null;
  private readonly queue: QueuedChunk[] = [];
  private queueHead = 0;
  private queuedBytes = 0;
  private pausedByQueue = false;
  private flushTask: number | null = null;
  private settleTimer: number | null = null;
  private activityPending = false;
  private dropUntil = 0;
  private running = false;
  private receivedAny = false;
  private lastBulkAt = -Infinity;

  constructor(
    private readonly parser: VtParser,
    private readonly scheduler: PaneScheduler,
    private readonly hooks: PacerHooks,
  ) {}

  /** Bytes received and not yet parsed. */
  get backlogBytes(): number {
    return this.queuedBytes;
  }

  /** Output is queued, or bulk output came a moment ago (see FLOOD_LINGER_MS). */
  get flooding(): boolean {
    return this.queuedBytes > 0 || this.scheduler.now() - this.lastBulkAt < FLOOD_LINGER_MS;
  }

  /** Takes output from this stream from now on. */
  start(channel: PtyChannel): void {
    this.stop();
    this.channel = channel;
    this.running = true;
    this.dropUntil = 0;
  }

  /** Stops: the queue is dropped and the stream let go (a paused one would hold its sender). */
  stop(): void {
    this.running = false;
    this.cancelFlush();
    this.cancelSettle();
    this.dropQueue();
    this.activityPending = false;
    if (this.pausedByQueue) this.channel?.resume();
    this.pausedByQueue = false;
    this.channel = null;
  }

  /**
   * One output message's bytes; `done` is called once they have been parsed or dropped, after
   * which the pacer and its hooks hold no view of them.
   */
  accept(bytes: Uint8Array, done: (() => void) | null = null): void {
    if (
      !this.running ||
      bytes.length === 0 ||
      (bytes.length >= BIG_CHUNK_BYTES && this.scheduler.now() < this.dropUntil)
    ) {
      done?.();
      return;
    }
    // A short piece while nothing waits and no flood is under way (an echo, a prompt) is
    // parsed at once: a task of its own would wait behind whatever the page has queued.
    const atOnce = bytes.length < BIG_CHUNK_BYTES && this.flushTask === null && !this.flooding;
    if (!this.receivedAny) {
      this.receivedAny = true;
      markStartUp('terminal output: first bytes');
    }
    if (bytes.length >= BIG_CHUNK_BYTES) this.lastBulkAt = this.scheduler.now();
    this.queue.push({ bytes, offset: 0, done });
    this.queuedBytes += bytes.length;
    this.activityPending = true;
    this.cancelSettle();
    const channel = this.channel;
    if (this.queuedBytes > QUEUE_HIGH_WATER_BYTES && channel && !channel.paused) {
      channel.pause();
      this.pausedByQueue = true;
    }
    if (atOnce) this.flush();
    else this.scheduleFlush();
  }

  /** Ctrl+C: what is queued is dropped, and bulk output arriving in the next moments too. */
  interrupt(): void {
    if (!this.running) return;
    this.dropQueue();
    this.activityPending = false;
    this.lastBulkAt = -Infinity;
    this.dropUntil = this.scheduler.now() + INTERRUPT_WINDOW_MS;
    this.cancelFlush();
    this.resumeIfDrained();
  }

  /** Parses one slice of the queue, then asks for a drawing. */
  flush(): void {
    this.cancelFlush();
    if (!this.running || this.queuedBytes === 0) return;
    const started = this.scheduler.now();
    let taken = 0;
    if (this.activityPending) {
      this.activityPending = false;
      this.hooks.activity();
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
      const finished = end === chunk.bytes.length;
      if (finished) this.shiftQueue();
      taken += piece.length;
      try {
        this.hooks.rawOutput(piece);
        this.parser.process(piece);
      } finally {
        // Out of the queue, so a stop inside the callbacks above does not give it back again.
        if (finished) chunk.done?.();
      }
      if (!this.running) return; // a callback stopped the session
      if (taken >= MIN_FLUSH_BYTES && this.scheduler.now() - started >= FLUSH_TIME_BUDGET_MS) break;
    }
    this.resumeIfDrained();
    if (this.queuedBytes > 0) this.scheduleFlush();
    else this.settleTimer = this.scheduler.setTimer(() => this.settle(), HELD_CLUSTER_SETTLE_MS);
    this.hooks.parsed();
  }

  private scheduleFlush(): void {
    if (this.flushTask !== null) return;
    this.flushTask = this.scheduler.postTask(() => {
      this.flushTask = null;
      this.flush();
    });
  }

  private cancelFlush(): void {
    if (this.flushTask !== null) this.scheduler.cancelTask(this.flushTask);
    this.flushTask = null;
  }

  private cancelSettle(): void {
    if (this.settleTimer !== null) this.scheduler.clearTimer(this.settleTimer);
    this.settleTimer = null;
  }

  /** No output followed: a cluster the parser held for what might join it is written now. */
  private settle(): void {
    this.settleTimer = null;
    const screen = this.parser.terminal;
    if (!this.running || this.queuedBytes > 0 || !screen) return;
    const { cursor } = screen;
    const before = `${cursor.row},${cursor.col},${screen.wrapPending}`;
    this.parser.flushPendingPrintable();
    // Writing a held cluster always moves the cursor (or sets a pending wrap at the edge).
    if (`${cursor.row},${cursor.col},${screen.wrapPending}` !== before) this.hooks.parsed();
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
    const dropped = this.queue.slice(this.queueHead);
    this.queue.length = 0;
    this.queueHead = 0;
    this.queuedBytes = 0;
    for (const chunk of dropped) chunk.done?.();
  }

  private resumeIfDrained(): void {
    if (this.pausedByQueue && this.queuedBytes <= QUEUE_LOW_WATER_BYTES) {
      this.pausedByQueue = false;
      this.channel?.resume();
    }
  }
}
