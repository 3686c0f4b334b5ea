// The page side of the native bridge, which the shell puts into every window before the
// page's scripts run. Outside pendra (tests, a plain browser) it is absent.

export interface NativeChannel {
  readonly id: number;
  onmessage: ((message: unknown) => void) | null;
  onclose: (() => void) | null;
  readonly closed: boolean;
  readonly paused: boolean;
  /**
   * Set by a handler that calls each byte message's `done()` once it no longer needs its data;
   * until then the data may be a view of a buffer the bridge copies later pieces into.
   */
  returnsData?: boolean;
  // Stops reading the stream (the native sender is held back) until resume().
  pause(): void;
  resume(): void;
  toJSON(): string;
}

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
  windowLabel: string;
}

export interface NativeBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => NativeChannel;
  // Listening goes through the shell's event commands, so it can be refused.
  listen(event: string, handler: (event: NativeEvent) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<unknown>;
  readonly windowLabel: string;
}

declare global {
  interface Window {
    __PENDRA__?: NativeBridge;
  }
}

export class BridgeUnavailableError extends Error {
  constructor() {
    super('not running inside pendra: the native bridge is missing');
  }
}

export function nativeBridge(): NativeBridge {
  const bridge = typeof window === 'undefined' ? undefined : window.__PENDRA__;
  if (!bridge) throw new BridgeUnavailableError();
  return bridge;
}

export function hasNativeBridge(): boolean {
  return typeof window !== 'undefined' && window.__PENDRA__ !== undefined;
}
