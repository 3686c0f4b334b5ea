import { nativeBridge, type NativeChannel } from './native';

// An ordered stream from the native side to this page. Pass the channel as a command
// argument (it serialises to its reference); messages then arrive in the order sent.
// Byte messages arrive as { data: Uint8Array }; with returnsData, as { data, done } (see there).
export class Channel<T = unknown> {
  readonly native: NativeChannel;

  constructor(onmessage?: (message: T) => void) {
    const NativeChannelClass = nativeBridge().Channel;
    this.native = new NativeChannelClass(onmessage as ((message: unknown) => void) | undefined);
  }

  get id(): number {
    return this.native.id;
  }

  set onmessage(handler: ((message: T) => void) | null) {
    this.native.onmessage = handler as ((message: unknown) => void) | null;
  }

  set onclose(handler: (() => void) | null) {
    this.native.onclose = handler;
  }

  /**
   * The handler calls each byte message's `done()` exactly once, when it no longer needs the
   * message's data (and keeps no view of it): the bridge then copies later pieces into the
   * same memory instead of new arrays.
   */
  set returnsData(value: boolean) {
    this.native.returnsData = value;
  }

  get closed(): boolean {
    return this.native.closed;
  }

  // Holds the sender back: the stream is not read until resume(). Messages already received
  // are still delivered.
  pause(): void {
    this.native.pause();
  }

  resume(): void {
    this.native.resume();
  }

  get paused(): boolean {
    return this.native.paused;
  }

  toJSON(): string {
    return this.native.toJSON();
  }
}
