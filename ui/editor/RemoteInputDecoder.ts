// Turns a remote viewer's input, which arrives as the bytes a terminal would send (keys,
// escape sequences for special keys, SGR mouse reports), back into key and mouse events for a
// pane that is not a terminal. A sequence split across messages is kept and completed by the
// next one.

export interface RemoteKeyEvent {
  key: string;
  ctrl?: true;
  shift?: true;
  alt?: true;
  /** Set when `key` is the typed character rather than a key name. */
  text?: true;
}

export type RemoteMouseAction = 'down' | 'up' | 'move' | 'wheel';

export interface RemoteMouseEvent {
  mouse: {
    action: RemoteMouseAction;
    button: number;
    row: number;
    col: number;
    wheelDown?: boolean;
    shift: boolean;
    alt: boolean;
    ctrl: boolean;
  };
}

export type RemoteInputEvent = RemoteKeyEvent | RemoteMouseEvent;

const LETTER_KEYS: Readonly<Record<string, string>> = {
  A: 'ArrowUp',
  B: 'ArrowDown',
  C: 'ArrowRight',
  D: 'ArrowLeft',
  H: 'Home',
  F: 'End',
};

const TILDE_KEYS: Readonly<Record<number, string>> = {
  1: 'Home',
  2: 'Insert',
  3: 'Delete',
  4: 'End',
  5: 'PageUp',
  6: 'PageDown',
};

const decoder = new TextDecoder();

function withFlags(key: string, flags: { ctrl?: boolean; shift?: boolean; alt?: boolean }) {
  const event: RemoteKeyEvent = { key };
  if (flags.ctrl) event.ctrl = true;
  if (flags.shift) event.shift = true;
  if (flags.alt) event.alt = true;
  return event;
}

function utf8Length(first: number): number {
  if (first < 128) return 1;
  if (first < 224) return 2;
  if (first < 240) return 3;
  return 4;
}

/** What one escape sequence at the start of `bytes` gives: how many bytes it takes, or null when incomplete. */
function decodeEscape(bytes: Uint8Array, at: number, events: RemoteInputEvent[]): number | null {
  if (at + 1 >= bytes.length) return null;
  const second = bytes[at + 1] as number;
  if (second === 0x4f) {
    // ESC O letter: the application-cursor form of the arrows, Home and End.
    if (at + 2 >= bytes.length) return null;
    const letter = String.fromCharCode(bytes[at + 2] as number);
    const key = LETTER_KEYS[letter];
    events.push(key ? { key } : { key: letter, text: true });
    return 3;
  }
  if (second === 0x5b) {
    let end = at + 2;
    while (end < bytes.length && (bytes[end] as number) >= 48 && (bytes[end] as number) <= 63)
      end++;
    if (end >= bytes.length) return null;
    const params = String.fromCharCode(...bytes.subarray(at + 2, end));
    const final = String.fromCharCode(bytes[end] as number);
    decodeCsi(params, final, events);
    return end + 1 - at;
  }
  // ESC and another byte: Alt with that character.
  events.push({ key: String.fromCharCode(second), alt: true, text: true });
  return 2;
}

function decodeCsi(params: string, final: string, events: RemoteInputEvent[]): void {
  if (params.startsWith('<') && (final === 'M' || final === 'm')) {
    const fields = params.slice(1).split(';');
    const b = Number.parseInt(fields[0] ?? '', 10);
    if (!Number.isFinite(b)) return;
    const position = (text: string | undefined) => {
      const n = Number.parseInt(text ?? '', 10);
      return Math.max(0, (Number.isFinite(n) && n !== 0 ? n : 1) - 1);
    };
    const base = b & ~(4 | 8 | 16);
    const common = {
      row: position(fields[2]),
      col: position(fields[1]),
      shift: (b & 4) !== 0,
      alt: (b & 8) !== 0,
      ctrl: (b & 16) !== 0,
    };
    if (base >= 64)
      events.push({ mouse: { action: 'wheel', button: 0, wheelDown: base === 65, ...common } });
    else if (base >= 32) events.push({ mouse: { action: 'move', button: base - 32, ...common } });
    else events.push({ mouse: { action: final === 'M' ? 'down' : 'up', button: base, ...common } });
    return;
  }
  const parts = params.split(';');
  const m = Number.parseInt(parts[1] ?? '', 10);
  const n = Number.isFinite(m) && m >= 2 ? m - 1 : 0;
  const flags = { shift: (n & 1) !== 0, alt: (n & 2) !== 0, ctrl: (n & 4) !== 0 };
  if (final === '~') {
    const key = TILDE_KEYS[Number.parseInt(parts[0] ?? '', 10)];
    if (key) events.push(withFlags(key, flags));
    return;
  }
  const key = LETTER_KEYS[final];
  if (key) events.push(withFlags(key, flags));
}

export class RemoteInputDecoder {
  /** Bytes of an incomplete sequence left from the previous call. */
  private pending = new Uint8Array(0);

  reset(): void {
    this.pending = new Uint8Array(0);
  }

  decode(input: Uint8Array): RemoteInputEvent[] {
    const bytes = new Uint8Array(this.pending.length + input.length);
    bytes.set(this.pending);
    bytes.set(input, this.pending.length);
    this.pending = new Uint8Array(0);
    const events: RemoteInputEvent[] = [];
    let i = 0;
    while (i < bytes.length) {
      const byte = bytes[i] as number;
      if (byte === 27) {
        const taken = decodeEscape(bytes, i, events);
        if (taken === null) break;
        i += taken;
        continue;
      }
      if (byte === 13 || byte === 10) events.push({ key: 'Enter' });
      else if (byte === 9) events.push({ key: 'Tab' });
      else if (byte === 127 || byte === 8) events.push({ key: 'Backspace' });
      else if (byte < 32) events.push({ key: String.fromCharCode(byte + 96), ctrl: true });
      else {
        const length = utf8Length(byte);
        if (i + length > bytes.length) break;
        events.push({ key: decoder.decode(bytes.subarray(i, i + length)), text: true });
        i += length;
        continue;
      }
      i++;
    }
    if (i < bytes.length) this.pending = bytes.slice(i);
    return events;
  }
}
