// The product's web service: one origin set when the interface is built (PENDRA_SERVICE_ORIGIN,
// see vite.config.ts), from which every address of remote access is made. The builds with the
// end-to-end test pages may point it at a loopback stand-in through browser storage; the
// shipped build has no such switch.
declare const __PENDRA_SERVICE_ORIGIN__: string | undefined;

export const DEFAULT_SERVICE_ORIGIN = 'https://pendra.dev';
const TEST_ORIGIN_KEY = 'pendra-test-service-origin';

export function serviceOrigin(): string {
  if (typeof __PENDRA_TEST_PAGES__ !== 'undefined' && __PENDRA_TEST_PAGES__) {
    try {
      const override = globalThis.localStorage?.getItem(TEST_ORIGIN_KEY);
      if (override) return override;
    } catch {
      // No storage: the built-in origin.
    }
  }
  return typeof __PENDRA_SERVICE_ORIGIN__ === 'string' && __PENDRA_SERVICE_ORIGIN__ !== ''
    ? __PENDRA_SERVICE_ORIGIN__
    : DEFAULT_SERVICE_ORIGIN;
}

/** The relay's WebSocket address for the host of a session. */
export function relayConnectUrl(origin: string, sessionId: string, hostSecret: string): string {
  const base = new URL(origin);
  const scheme = base.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = new URLSearchParams({ session: sessionId, role: 'host', secret: hostSecret });
  return `${scheme}//${base.host}/api/relay/connect?${query.toString()}`;
}

/** The page where the viewer enters the session code, as the panel shows it. */
export function remoteViewerPage(origin: string): string {
  const base = new URL(origin);
  return `${base.host}/remote`;
}

export interface CreatedRelaySession {
  sessionId: string;
  hostSecret: string;
}

/** Asks the service for a new relay session. */
export async function createRelaySession(
  origin: string = serviceOrigin(),
  fetchFn: typeof fetch = fetch,
): Promise<CreatedRelaySession> {
  const response = await fetchFn(new URL('/api/relay/session', origin).toString(), {
    method: 'POST',
  });
  if (!response.ok) throw new Error(`Failed to create session: ${response.status}`);
  const body = (await response.json()) as unknown;
  const { session_id: sessionId, host_secret: hostSecret } = (body ?? {}) as Record<
    string,
    unknown
  >;
  if (
    typeof sessionId !== 'string' ||
    sessionId === '' ||
    typeof hostSecret !== 'string' ||
    hostSecret === ''
  )
    throw new Error('Failed to create session: the service answered without a session');
  return { sessionId, hostSecret };
}
