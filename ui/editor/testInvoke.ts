// A stand-in for the native document commands whose replies the test hands out one by one, in
// any order it likes, to drive the proxy through controlled promise orders.

import type { EditorInvoke, ProxyTimers } from './EditorDocumentProxy';

export interface PendingCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface ScriptedInvoke {
  invoke: EditorInvoke;
  calls: PendingCall[];
  /** Calls not answered yet, oldest first. */
  pending(): PendingCall[];
  /** Answers the oldest pending call of that command. */
  answer(cmd: string, value: unknown): Promise<void>;
  fail(cmd: string, error: unknown): Promise<void>;
}

/** Lets every promise callback queued so far run. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function scriptedInvoke(): ScriptedInvoke {
  const calls: PendingCall[] = [];
  const done = new Set<PendingCall>();
  const take = (cmd: string) => {
    const call = calls.find((c) => c.cmd === cmd && !done.has(c));
    if (!call) throw new Error(`no pending ${cmd}`);
    done.add(call);
    return call;
  };
  return {
    calls,
    invoke: ((cmd: string, args: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        calls.push({ cmd, args, resolve, reject });
      })) as EditorInvoke,
    pending: () => calls.filter((c) => !done.has(c)),
    async answer(cmd, value) {
      take(cmd).resolve(value);
      await settle();
    },
    async fail(cmd, error) {
      take(cmd).reject(error);
      await settle();
    },
  };
}

/** Timers run by hand. */
export function manualTimers(): ProxyTimers & { run(): void; count(): number } {
  const timers = new Map<number, () => void>();
  let next = 1;
  return {
    setTimer(callback) {
      timers.set(next, callback);
      return next++;
    },
    clearTimer(handle) {
      timers.delete(handle);
    },
    run() {
      const due = [...timers.values()];
      timers.clear();
      for (const callback of due) callback();
    },
    count: () => timers.size,
  };
}
