import { nativeBridge, type NativeEvent } from './native';

export type UnlistenFn = () => void;

// Listens to an event the native side sends to this window (or to every window).
export function listen<T = unknown>(event: string, handler: (event: NativeEvent<T>) => void): UnlistenFn {
  const bridge = nativeBridge();
  const id = bridge.listen(event, handler as (event: NativeEvent) => void);
  return () => bridge.unlisten(event, id);
}

export function currentWindowLabel(): string {
  return nativeBridge().windowLabel;
}
