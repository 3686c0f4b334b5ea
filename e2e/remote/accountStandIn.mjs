// A stand-in for the web service's account exchanges on loopback, keeping exactly what pendra
// relies on: POST /api/auth/device answers {device_code, user_code, verification_url,
// expires_in}; GET /api/auth/device/poll?device_code= answers {status: "pending"} until the
// code is approved, then {status: "approved", token}, and {status: "expired"} once its lifetime
// has passed; POST /api/settings/sync takes {settings} with the bearer token of an approved
// code (401 otherwise).
//
// The confirmation page itself is reduced to what it does: POST /auth/device/approve with
// {user_code} approves the code as the signed-in user would on the service's page. For the
// tests it keeps every request it answered and every settings body it was sent.
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';

const USER_CODE_LETTERS = 'BCDFGHJKLMNPQRSTVWXZ';

function userCode() {
  const pick = () => USER_CODE_LETTERS[randomBytes(1)[0] % USER_CODE_LETTERS.length];
  return `${Array.from({ length: 4 }, pick).join('')}-${Array.from({ length: 4 }, pick).join('')}`;
}

/** A token of three parts whose middle holds the claims (the signature is not checked here). */
export function tokenFor(claims) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}.${randomBytes(16).toString('base64url')}`;
}

export async function startAccountStandIn({ account, expiresIn = 600 }) {
  const flows = new Map(); // device code -> { userCode, expiresAt, token }
  const tokens = new Set();
  const requests = [];
  const syncs = [];

  const readBody = (request) =>
    new Promise((resolve) => {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    });

  const http = createServer(async (request, response) => {
    // The page's origin is pendra's own scheme; the bearer header needs a preflight.
    response.setHeader('Access-Control-Allow-Origin', '*');
    response.setHeader('Access-Control-Allow-Headers', 'authorization, content-type');
    response.setHeader('Access-Control-Allow-Methods', 'GET, POST');
    const url = new URL(request.url, 'http://service');
    const body = await readBody(request);
    if (request.method !== 'OPTIONS') requests.push({ method: request.method, path: url.pathname, query: url.search, headers: request.headers, body });
    const json = (status, value) => {
      response.statusCode = status;
      response.setHeader('Content-Type', 'application/json');
      response.end(JSON.stringify(value));
    };

    if (request.method === 'POST' && url.pathname === '/api/auth/device') {
      const deviceCode = randomBytes(18).toString('base64url');
      const flow = { userCode: userCode(), expiresAt: Date.now() + expiresIn * 1000, token: null };
      flows.set(deviceCode, flow);
      return json(200, { device_code: deviceCode, user_code: flow.userCode, verification_url: `${origin}/auth/device`, expires_in: expiresIn });
    }
    if (request.method === 'GET' && url.pathname === '/api/auth/device/poll') {
      const flow = flows.get(url.searchParams.get('device_code') ?? '');
      if (!flow) return json(404, { error: 'unknown device code' });
      if (Date.now() >= flow.expiresAt) return json(200, { status: 'expired' });
      return json(200, flow.token ? { status: 'approved', token: flow.token } : { status: 'pending' });
    }
    if (request.method === 'POST' && url.pathname === '/auth/device/approve') {
      let code = '';
      try {
        code = JSON.parse(body).user_code;
      } catch {
        return json(400, { error: 'not JSON' });
      }
      const flow = [...flows.values()].find((f) => f.userCode === code && Date.now() < f.expiresAt);
      if (!flow) return json(404, { error: 'no such code' });
      flow.token = tokenFor(account);
      tokens.add(flow.token);
      return json(200, { approved: true });
    }
    if (request.method === 'POST' && url.pathname === '/api/settings/sync') {
      const token = /^Bearer (.+)$/.exec(request.headers.authorization ?? '')?.[1];
      if (!token || !tokens.has(token)) return json(401, { error: 'not signed in' });
      try {
        syncs.push({ contentType: request.headers['content-type'], body: JSON.parse(body) });
      } catch {
        return json(400, { error: 'not JSON' });
      }
      return json(200, { ok: true });
    }
    response.statusCode = request.method === 'OPTIONS' ? 204 : 404;
    response.end();
  });

  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${http.address().port}`;
  return {
    origin,
    requests,
    syncs,
    /** Approves a user code as the confirmation page does for the signed-in user. */
    async approve(code) {
      const answer = await fetch(`${origin}/auth/device/approve`, { method: 'POST', body: JSON.stringify({ user_code: code }) });
      if (!answer.ok) throw new Error(`approving ${code}: ${answer.status}`);
    },
    async close() {
      http.closeAllConnections();
      await new Promise((resolve) => http.close(resolve));
    },
  };
}
