// Stand-ins for the page around a pane, for tests: a scheduler with a hand-driven clock,
// frames and timers, and a bridge that records every command and answers as told.

import type { PtyChannel } from './OutputPacer';
import type { PaneScheduler } from './PaneScheduler';
import type { PtyClientDependencies } from './PtyOutputClient';

export class FakeScheduler implements PaneScheduler {
  time = 0;
  private nextHandle = 1;
  private readonly frames = new Map<number, () => void>();
  private readonly timers = new Map<number, { at: number; callback: () => void }>();
  private readonly tasks = new Map<number, () => void>();

  now = (): number => this.time;

  requestFrame(callback: () => void): number {
    const handle = this.nextHandle++;
    this.frames.set(handle, callback);
    return handle;
  }

  cancelFrame(handle: number): void {
    this.frames.delete(handle);
  }

  setTimer(callback: () => void, ms: number): number {
    const handle = this.nextHandle++;
    this.timers.set(handle, { at: this.time + ms, callback });
    return handle;
  }

  clearTimer(handle: number): void {
    this.timers.delete(handle);
  }

  postTask(callback: () => void): number {
    const handle = this.nextHandle++;
    this.tasks.set(handle, callback);
    return handle;
  }

  cancelTask(handle: number): void {
    this.tasks.delete(handle);
  }

  get pendingTasks(): number {
    return this.tasks.size;
  }

  /** Runs the tasks posted so far, in order (those they post wait for the next call). */
  runTasks(): void {
    const callbacks = [...this.tasks.values()];
    this.tasks.clear();
    for (const callback of callbacks) callback();
  }

  get pendingFrames(): number {
    return this.frames.size;
  }

  /** Runs the callbacks of one display frame (those requested during it wait for the next). */
  runFrame(): void {
    const callbacks = [...this.frames.values()];
    this.frames.clear();
    for (const callback of callbacks) callback();
  }

  /** Moves the clock on, running each timer that falls due, in order. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      let next: [number, { at: number; callback: () => void }] | undefined;
      for (const entry of this.timers) if (!next || entry[1].at < next[1].at) next = entry;
      if (!next || next[1].at > end) break;
      this.timers.delete(next[0]);
      this.time = Math.max(this.time, next[1].at);
      next[1].callback();
    }
    this.time = end;
  }
}

export class FakeChannel implements PtyChannel {
  paused = false;
  readonly log: string[] = [];

  constructor(readonly onmessage: (message: unknown) => void) {}

  pause(): void {
    this.paused = true;
    this.log.push('pause');
  }

  resume(): void {
    this.paused = false;
    this.log.push('resume');
  }

  toJSON(): string {
    return '__CHANNEL__:1';
  }

  output(bytes: Uint8Array | number[]): void {
    this.onmessage({ data: bytes });
  }

  /**
   * A message of memory the bridge lent, as a channel that gives messages back gets it: `done`
   * runs `onDone` (once the client has given it back) and counts every call.
   */
  outputLent(bytes: Uint8Array, onDone: () => void = () => {}): { calls: number } {
    const given = { calls: 0 };
    const done = () => {
      given.calls++;
      onDone();
    };
    this.onmessage({ data: bytes, done });
    return given;
  }
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export type Answer = (args: Record<string, unknown>) => Promise<unknown>;

/** A bridge whose `create_pty` waits for `answerCreate`; other commands answer null unless told. */
export function fakePtyBridge(scheduler = new FakeScheduler()) {
  const calls: [string, Record<string, unknown>][] = [];
  const channels: FakeChannel[] = [];
  const creates: Deferred<string>[] = [];
  const answers = new Map<string, Answer>();
  const diagnostics: [string, string, string][] = [];
  const deps: PtyClientDependencies = {
    invoke: ((command: string, args: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === 'create_pty') {
        const answer = deferred<string>();
        creates.push(answer);
        return answer.promise;
      }
      return answers.get(command)?.(args) ?? Promise.resolve(null);
    }) as PtyClientDependencies['invoke'],
    createChannel(onmessage) {
      const channel = new FakeChannel(onmessage);
      channels.push(channel);
      return channel;
    },
    scheduler,
    logDiagnostic: (level, scope, message) => diagnostics.push([level, scope, message]),
    commandDurationThreshold: () => 2,
  };
  return {
    deps,
    scheduler,
    calls,
    answers,
    diagnostics,
    /** The command calls other than create_pty, as [name, args]. */
    sent(name: string) {
      return calls.filter(([command]) => command === name).map(([, args]) => args);
    },
    channel(index = channels.length - 1): FakeChannel {
      const channel = channels[index];
      if (!channel) throw new Error(`no channel ${index}`);
      return channel;
    },
    async answerCreate(id: string, index = creates.length - 1): Promise<void> {
      creates[index]?.resolve(id);
      await settle();
    },
    async failCreate(reason: unknown, index = creates.length - 1): Promise<void> {
      creates[index]?.reject(reason);
      await settle();
    },
  };
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}
