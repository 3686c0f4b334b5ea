// A stand-in for the native bridge in tests: it answers commands from a table of handlers and
// records every call. Like the real bridge it answers asynchronously and rejects with the
// command's error text as a plain string; a command without a handler rejects the way the
// dispatcher does for an unknown name.
import type { NativeBridge } from '../../bridge/native';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type Handler = (args: Record<string, unknown>) => unknown;

export class CommandFailure {
  constructor(readonly text: string) {}
}

/** A handler result that makes the command fail with `text`. */
export const fail = (text: string) => new CommandFailure(text);

export interface FakeNative {
  bridge: NativeBridge;
  calls: RecordedCall[];
  handlers: Record<string, Handler>;
  /** The calls of one command, oldest first. */
  callsOf(cmd: string): Record<string, unknown>[];
}

export function fakeNative(handlers: Record<string, Handler> = {}): FakeNative {
  const calls: RecordedCall[] = [];
  const fake: FakeNative = {
    calls,
    handlers,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    bridge: {
      invoke(cmd: string, args?: unknown) {
        const payload = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
        calls.push({ cmd, args: payload });
        const handler = fake.handlers[cmd];
        return new Promise((resolve, reject) => {
          queueMicrotask(() => {
            if (!handler) {
              reject(`unknown command: ${cmd}`);
              return;
            }
            try {
              const value = handler(payload);
              Promise.resolve(value).then(
                (settled) =>
                  settled instanceof CommandFailure
                    ? reject(settled.text)
                    : resolve(settled ?? null),
                reject,
              );
            } catch (error) {
              reject(String(error));
            }
          });
        });
      },
      Channel: class {
        constructor() {
          throw new Error('channels are not part of the fake');
        }
      } as unknown as NativeBridge['Channel'],
      listen: () => Promise.resolve(1),
      unlisten: () => Promise.resolve(null),
      windowLabel: 'main',
    },
  };
  return fake;
}
