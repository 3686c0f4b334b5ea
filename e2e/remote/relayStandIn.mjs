// A stand-in for the web service's relay on loopback, keeping exactly the exchanges pendra
// relies on: POST /api/relay/session answers {session_id, host_secret}; the WebSocket
// /api/relay/connect?session=&role=&secret= pairs one host (which must give the secret) with one
// viewer; "ping" is answered with "pong"; the host hears {"type":"peer-connected","role":"viewer"}
// and {"type":"peer-disconnected","role":"viewer"}; {"type":"set-expiry","hours":H} from the
// host is kept; every other frame passes between host and viewer unchanged.
//
// For the tests it also keeps every frame the host sent and can push frames to the host as if
// the viewer had sent them (a replay, or a reflection of the host's own frames), and can drop
// the host's socket with a close reason.
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { WebSocketServer } from 'ws';

export async function startRelayStandIn() {
  const sessions = new Map();
  const http = createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    const url = new URL(request.url, 'http://relay');
    if (request.method === 'POST' && url.pathname === '/api/relay/session') {
      const id = randomBytes(4).toString('hex').toUpperCase();
      const secret = randomBytes(24).toString('base64url');
      sessions.set(id, { id, secret, host: null, viewer: null, expiryHours: null, hostFrames: [], viewerFrames: [] });
      response.setHeader('Content-Type', 'application/json');
      response.end(JSON.stringify({ session_id: id, host_secret: secret }));
      return;
    }
    response.statusCode = request.method === 'OPTIONS' ? 204 : 404;
    response.end();
  });
  const wss = new WebSocketServer({ noServer: true });
  http.on('upgrade', (request, socket, head) => {
    const url = new URL(request.url, 'http://relay');
    const session = sessions.get(url.searchParams.get('session') ?? '');
    const role = url.searchParams.get('role');
    const allowed =
      url.pathname === '/api/relay/connect' &&
      session !== undefined &&
      ((role === 'host' && url.searchParams.get('secret') === session.secret) || role === 'viewer');
    if (!allowed) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => attach(session, role, ws));
  });

  function attach(session, role, ws) {
    const old = session[role];
    session[role] = ws;
    if (old) old.close(4001, 'replaced');
    if (role === 'viewer') sendText(session.host, JSON.stringify({ type: 'peer-connected', role: 'viewer' }));
    else if (session.viewer) sendText(ws, JSON.stringify({ type: 'peer-connected', role: 'viewer' }));
    ws.on('message', (data, isBinary) => {
      if (!isBinary) {
        const text = data.toString('utf8');
        if (text === 'ping') return sendText(ws, 'pong');
        if (role === 'host') {
          try {
            const frame = JSON.parse(text);
            if (frame?.type === 'set-expiry' && typeof frame.hours === 'number') {
              session.expiryHours = frame.hours;
              return;
            }
          } catch {
            // Not JSON: passed on like any other frame.
          }
        }
      }
      const copy = isBinary ? Buffer.from(data) : data.toString('utf8');
      (role === 'host' ? session.hostFrames : session.viewerFrames).push(copy);
      const peer = role === 'host' ? session.viewer : session.host;
      if (peer?.readyState === 1) peer.send(copy, { binary: isBinary });
    });
    ws.on('close', () => {
      if (session[role] !== ws) return;
      session[role] = null;
      if (role === 'viewer') sendText(session.host, JSON.stringify({ type: 'peer-disconnected', role: 'viewer' }));
    });
  }

  function sendText(ws, text) {
    if (ws?.readyState === 1) ws.send(text);
  }

  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${http.address().port}`;
  return {
    origin,
    sessions,
    session: (id) => sessions.get(id),
    /** The one session, when the test made one. */
    only: () => [...sessions.values()][0],
    /** Sends a frame to the host as if the viewer had sent it. */
    toHost(id, frame) {
      const host = sessions.get(id)?.host;
      if (host?.readyState === 1) host.send(frame, { binary: typeof frame !== 'string' });
    },
    dropHost(id, reason) {
      sessions.get(id)?.host?.close(4002, reason);
    },
    async close() {
      for (const client of wss.clients) client.terminate();
      // Kept-alive connections of the page would hold the server open.
      http.closeAllConnections();
      await new Promise((resolve) => http.close(resolve));
    },
  };
}
