// The record that lets a running relay session survive a restart of the application. It holds
// the host secret, so it is only ever stored sealed with the installation's data key: without
// the key there is no record (and an older one is removed), and the session simply cannot be
// resumed after a restart.
import type { RelaySession } from './relayHostSession';

export const PERSISTED_RELAY_SESSION_KEY = 'pendra-remote-active-session';
/** Resumed only when it expires more than a minute from now... */
export const RESUME_MIN_REMAINING_MS = 60_000;
/** ...and was written less than 12 hours ago. */
export const RESUME_MAX_AGE_MS = 12 * 3600_000;

export interface PersistedRelaySession {
  sessionId: string;
  hostSecret: string;
  expiresAt: number;
  keepAwake: boolean;
  savedAt: number;
}

export interface RelayRecordStore {
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  /** Seals a text; rejects when it cannot (no data key), so nothing is stored in plain text. */
  seal(text: string): Promise<string>;
  /** Opens a stored text; what cannot be opened (a plain older record) comes back unchanged. */
  open(text: string): Promise<string>;
}

export async function persistRelaySession(
  store: RelayRecordStore,
  session: RelaySession | null,
  hostSecret: string | null,
  keepAwake: boolean,
): Promise<void> {
  try {
    if (session === null || !hostSecret || session.state === 'disconnected') {
      store.storage.removeItem(PERSISTED_RELAY_SESSION_KEY);
      return;
    }
    const record: PersistedRelaySession = {
      sessionId: session.sessionId,
      hostSecret,
      expiresAt: session.expiresAt,
      keepAwake,
      savedAt: Date.now(),
    };
    let sealed: string;
    try {
      sealed = await store.seal(JSON.stringify(record));
    } catch {
      store.storage.removeItem(PERSISTED_RELAY_SESSION_KEY);
      return;
    }
    store.storage.setItem(PERSISTED_RELAY_SESSION_KEY, sealed);
  } catch {
    // Storage failures cost only the resume after a restart.
  }
}

export async function loadPersistedRelaySession(
  store: RelayRecordStore,
): Promise<PersistedRelaySession | null> {
  try {
    const stored = store.storage.getItem(PERSISTED_RELAY_SESSION_KEY);
    if (stored === null || stored === '') return null;
    const value = JSON.parse(await store.open(stored)) as unknown;
    if (typeof value !== 'object' || value === null) return null;
    const record = value as Record<string, unknown>;
    if (typeof record.sessionId !== 'string' || record.sessionId === '') return null;
    if (typeof record.hostSecret !== 'string' || record.hostSecret === '') return null;
    return {
      sessionId: record.sessionId,
      hostSecret: record.hostSecret,
      expiresAt: typeof record.expiresAt === 'number' ? record.expiresAt : 0,
      keepAwake: record.keepAwake === true,
      savedAt: typeof record.savedAt === 'number' ? record.savedAt : 0,
    };
  } catch {
    return null;
  }
}

export function forgetPersistedRelaySession(store: RelayRecordStore): void {
  try {
    store.storage.removeItem(PERSISTED_RELAY_SESSION_KEY);
  } catch {
    // Nothing stored then.
  }
}

/** Whether a record is fresh enough to pick the session back up. */
export function shouldResume(record: PersistedRelaySession, now = Date.now()): boolean {
  return (
    record.expiresAt - now > RESUME_MIN_REMAINING_MS && now - record.savedAt < RESUME_MAX_AGE_MS
  );
}
