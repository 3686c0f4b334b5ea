// What travels on the relay socket besides sealed bytes: the text frames of the web service's
// relay and the one-byte pane index that tags a pane's output in pane mode.

export { framePaneOutput, MAX_PANE_INDEX } from '../common/lib/framePaneOutput';

/** A text frame from the relay or the viewer, read; null for anything the host ignores. */
export type RelayTextFrame =
  | { kind: 'pong' }
  | { kind: 'peer-connected' }
  | { kind: 'peer-disconnected' }
  | { kind: 'key-exchange'; publicKey: string }
  | { kind: 'resize'; cols: number; rows: number }
  | { kind: 'control'; payload: string };

export function readRelayTextFrame(text: string): RelayTextFrame | null {
  if (text === 'pong') return { kind: 'pong' };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const frame = value as Record<string, unknown>;
  switch (frame.type) {
    case 'peer-connected':
    case 'peer-disconnected':
      return frame.role === 'viewer' ? { kind: frame.type } : null;
    case 'key-exchange':
      return typeof frame.publicKey === 'string' && frame.publicKey !== ''
        ? { kind: 'key-exchange', publicKey: frame.publicKey }
        : null;
    case 'resize': {
      const { cols, rows } = frame;
      // Sizes arrive in clear from outside: only whole positive cell counts of a sane size.
      const size = (n: unknown) =>
        typeof n === 'number' && Number.isInteger(n) && n > 0 && n < 10000;
      return size(cols) && size(rows)
        ? { kind: 'resize', cols: cols as number, rows: rows as number }
        : null;
    }
    case 'control':
      return typeof frame.payload === 'string' ? { kind: 'control', payload: frame.payload } : null;
    default:
      return null;
  }
}
