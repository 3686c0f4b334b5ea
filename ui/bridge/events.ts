import { invokeRaw } from './invoke';
import { nativeBridge, type NativeEvent } from './native';

export type UnlistenFn = () => void;

// Listens to an event the native side sends to this window (or to every window). Resolves
// once the native side knows of the listener; rejects when this window may not listen.
export async function listenAsync<T = unknown>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = nativeBridge();
  const id = await bridge.listen(event, handler as (event: NativeEvent) => void);
  return () => {
    void bridge.unlisten(event, id);
  };
}

// The same, for callers that need the stop function at once: the registration finishes in
// the background, and stopping before it has finished still stops the listener.
export function listen<T = unknown>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): UnlistenFn {
  let stop: UnlistenFn | undefined;
  let stopped = false;
  listenAsync<T>(event, (message) => {
    if (!stopped) handler(message);
  }).then(
    (unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    },
    (error: unknown) => console.warn(`listening to ${event} failed:`, error),
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

// Sends an event to every window's listeners.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invokeRaw('plugin:event|emit', { event, payload: payload ?? null });
}

// Sends an event to the listeners of one window.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invokeRaw('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

export function currentWindowLabel(): string {
  return nativeBridge().windowLabel;
}
