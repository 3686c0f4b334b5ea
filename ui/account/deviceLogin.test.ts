import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeService, memoryAccountStore, SERVICE_ORIGIN, tokenFor } from './accountTestDoubles';
import {
  CODE_EXPIRED,
  createDeviceLogin,
  DEVICE_CODE_EXPIRED,
  DEVICE_POLL_INTERVAL_MS,
  verificationPageAddress,
} from './deviceLogin';
import type { LinkedAccount } from './linkedAccount';
import { decodeTokenClaims } from './tokenClaims';

const START = Date.UTC(2026, 11, 15, 3, 0, 0);
const CLAIMS = { userId: 'u-42', email: 'ada@example.com', username: 'ada' };

function setup() {
  const service = new FakeService();
  const store = memoryAccountStore();
  const opened: string[] = [];
  const warnings: string[] = [];
  const login = createDeviceLogin({
    origin: () => SERVICE_ORIGIN,
    fetch: service.fetch,
    store,
    openUrl: (url) => {
      opened.push(url);
      return Promise.resolve();
    },
    allowPlainHttp: false,
    warn: (message) => warnings.push(message),
  });
  return { service, store, login, opened, warnings };
}

/** Starts polling and records what the callbacks receive. */
function poll(login: ReturnType<typeof setup>['login'], expiresAt = START / 1000 + 600) {
  const linked: LinkedAccount[] = [];
  const errors: string[] = [];
  const cancel = login.startPolling(
    'dev/code+1',
    expiresAt,
    (account) => linked.push(account),
    (message) => errors.push(message),
  );
  return { linked, errors, cancel };
}

describe('token claims', () => {
  it.each([
    ['one claim, padded to a multiple of four', { userId: 'a' }],
    ['claims whose base64url uses - and _', { username: '>>>???', email: 'ü@example.com' }],
    ['the account claims', CLAIMS],
  ])('decodes %s', (_name, claims) => {
    expect(decodeTokenClaims(tokenFor(claims))).toEqual(claims);
  });

  it.each([
    ['two parts', 'head.body'],
    ['four parts', `${tokenFor(CLAIMS)}.more`],
    ['a middle that is not base64', 'head.@@@@.sig'],
    ['a middle that is not JSON', `head.${Buffer.from('not json').toString('base64url')}.sig`],
  ])('refuses %s with "Invalid token"', (_name, token) => {
    expect(() => decodeTokenClaims(token)).toThrow(/^Invalid token$/);
  });
});

describe('the confirmation page', () => {
  it.each([
    [
      'the page on the service',
      'https://pendra.test/auth/device',
      'WDJB-MJHT',
      'https://pendra.test/auth/device?code=WDJB-MJHT',
    ],
    [
      'a page that already has a query',
      'https://pendra.test/auth/device?lang=en#top',
      'AB CD&x=1',
      'https://pendra.test/auth/device?lang=en&code=AB+CD%26x%3D1#top',
    ],
    [
      'a code the page already names',
      'https://pendra.test/auth/device?code=OLD',
      'NEW',
      'https://pendra.test/auth/device?code=NEW',
    ],
    ['plain http on the service host', 'http://pendra.test/auth/device', 'C', null],
    ['another host', 'https://pendra.test.evil.example/auth/device', 'C', null],
    ['another port', 'https://pendra.test:8443/auth/device', 'C', null],
    ['a user name in the address', 'https://someone@pendra.test/auth/device', 'C', null],
    ['a file', 'file:///etc/passwd', 'C', null],
    ['a script', 'javascript:alert(1)', 'C', null],
    ['no address', 'auth/device', 'C', null],
  ])('%s', (_name, page, code, expected) => {
    expect(verificationPageAddress(page, code, SERVICE_ORIGIN, false)).toBe(expected);
  });

  it('accepts plain http only where allowed, and then only on the service origin', () => {
    const origin = 'http://127.0.0.1:4100';
    expect(verificationPageAddress(`${origin}/auth/device`, 'C', origin, false)).toBeNull();
    expect(verificationPageAddress(`${origin}/auth/device`, 'C', origin, true)).toBe(
      `${origin}/auth/device?code=C`,
    );
    expect(verificationPageAddress('http://127.0.0.1:4101/auth/device', 'C', origin, true)).toBe(
      null,
    );
  });

  it('is opened through the opener, and a refused or failed open only warns', async () => {
    const { login, opened, warnings } = setup();
    expect(await login.openVerificationUrl(`${SERVICE_ORIGIN}/auth/device`, 'WDJB-MJHT')).toBe(
      true,
    );
    expect(opened).toEqual([`${SERVICE_ORIGIN}/auth/device?code=WDJB-MJHT`]);
    expect(await login.openVerificationUrl('https://elsewhere.example/auth', 'WDJB-MJHT')).toBe(
      false,
    );
    expect(opened).toHaveLength(1);
    expect(warnings).toHaveLength(1);
  });
});

describe('starting the flow', () => {
  beforeEach(() => vi.useFakeTimers({ now: START }));
  afterEach(() => vi.useRealTimers());

  it('posts without a body and turns the answer into a flow that ends expires_in later', async () => {
    const { service, login } = setup();
    expect(await login.startDeviceFlow()).toEqual({
      deviceCode: 'dev/code+1',
      userCode: 'WDJB-MJHT',
      verificationUrl: `${SERVICE_ORIGIN}/auth/device`,
      expiresAt: START / 1000 + 600,
    });
    expect(service.requests).toMatchObject([{ method: 'POST', body: undefined }]);
    expect(service.requests[0]?.url.href).toBe(`${SERVICE_ORIGIN}/api/auth/device`);
  });

  it.each([
    ['a failed status', { status: 503 }, 'Failed to start device flow: 503'],
    ['the service cannot be reached', new Error('Failed to fetch'), 'Failed to fetch'],
    [
      'no device code',
      { status: 200, body: { user_code: 'A', verification_url: 'x', expires_in: 600 } },
      "Failed to start device flow: the service's answer is incomplete",
    ],
    [
      'a lifetime that is not a number',
      {
        status: 200,
        body: { device_code: 'd', user_code: 'A', verification_url: 'x', expires_in: '600' },
      },
      "Failed to start device flow: the service's answer is incomplete",
    ],
    [
      'a user code with a control character',
      {
        status: 200,
        body: { device_code: 'd', user_code: 'A\u001b[2J', verification_url: 'x', expires_in: 600 },
      },
      "Failed to start device flow: the service's answer is incomplete",
    ],
  ])('fails on %s', async (_name, answer, message) => {
    const { service, login } = setup();
    service.startAnswer = answer;
    await expect(login.startDeviceFlow()).rejects.toThrow(message);
  });
});

describe('polling', () => {
  beforeEach(() => vi.useFakeTimers({ now: START }));
  afterEach(() => vi.useRealTimers());

  it('polls at once, then every 5 s while the answer is anything but approved or expired', async () => {
    const { service, login } = setup();
    service.pollAnswers.push(
      { status: 200, body: { status: 'pending' } },
      { status: 200, body: { status: 'slow_down' } },
      { status: 200, body: { status: 'approved' } }, // no token yet
      { status: 200, body: {} },
    );
    const { linked, errors } = poll(login);
    await vi.advanceTimersByTimeAsync(0);
    expect(service.polls()).toHaveLength(1);
    expect(service.polls()[0]?.url.searchParams.get('device_code')).toBe('dev/code+1');
    expect(service.polls()[0]?.url.search).toBe('?device_code=dev%2Fcode%2B1');
    for (const count of [2, 3, 4, 5]) {
      await vi.advanceTimersByTimeAsync(DEVICE_POLL_INTERVAL_MS - 1);
      expect(service.polls()).toHaveLength(count - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(service.polls()).toHaveLength(count);
    }
    expect(linked).toEqual([]);
    expect(errors).toEqual([]);
  });

  it('asks again only after the previous answer', async () => {
    const { service, login } = setup();
    let answer!: (value: { status: number; body: unknown }) => void;
    service.pollAnswers.push(new Promise((resolve) => (answer = resolve)));
    poll(login);
    await vi.advanceTimersByTimeAsync(4 * DEVICE_POLL_INTERVAL_MS);
    expect(service.polls()).toHaveLength(1);
    answer({ status: 200, body: { status: 'pending' } });
    await vi.advanceTimersByTimeAsync(DEVICE_POLL_INTERVAL_MS);
    expect(service.polls()).toHaveLength(2);
  });

  it('links the account of an approved token and stores it', async () => {
    const { service, store, login } = setup();
    const token = tokenFor(CLAIMS);
    service.pollAnswers.push(
      { status: 200, body: { status: 'pending' } },
      { status: 200, body: { status: 'approved', token } },
    );
    const { linked, errors } = poll(login);
    await vi.advanceTimersByTimeAsync(DEVICE_POLL_INTERVAL_MS);
    const expected = { ...CLAIMS, token, linkedAt: new Date(START + 5000).toISOString() };
    expect(linked).toEqual([expected]);
    expect(errors).toEqual([]);
    expect(await store.get()).toEqual(expected);
    await vi.advanceTimersByTimeAsync(3 * DEVICE_POLL_INTERVAL_MS);
    expect(service.polls()).toHaveLength(2);
  });

  it.each([
    [
      'the service reports the code expired',
      { status: 200, body: { status: 'expired' } },
      DEVICE_CODE_EXPIRED,
    ],
    [
      'the service refuses the poll (a denied code)',
      { status: 403, body: { error: 'access_denied' } },
      'Poll failed: 403',
    ],
    ['the answer is not JSON', { status: 200 }, 'Poll failed: the answer is not JSON'],
    ['the service cannot be reached', new Error('Failed to fetch'), 'Failed to fetch'],
    ['an error without a message', new Error(''), 'Linking failed'],
    [
      'an approved token of two parts',
      { status: 200, body: { status: 'approved', token: 'a.b' } },
      'Invalid token',
    ],
    [
      'an approved token of four parts',
      { status: 200, body: { status: 'approved', token: 'a.b.c.d' } },
      'Invalid token',
    ],
  ])('stops with an error when %s', async (_name, answer, message) => {
    const { service, store, login } = setup();
    service.pollAnswers.push(answer);
    const { linked, errors } = poll(login);
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toEqual([message]);
    await vi.advanceTimersByTimeAsync(3 * DEVICE_POLL_INTERVAL_MS);
    expect(service.polls()).toHaveLength(1);
    expect(linked).toEqual([]);
    expect(await store.get()).toBeNull();
  });

  it('stops with "Code expired" once the lifetime has passed on this side, without asking', async () => {
    const { service, login } = setup();
    const { errors } = poll(login, START / 1000 + 10);
    await vi.advanceTimersByTimeAsync(DEVICE_POLL_INTERVAL_MS);
    expect(service.polls()).toHaveLength(2);
    expect(errors).toEqual([]);
    await vi.advanceTimersByTimeAsync(DEVICE_POLL_INTERVAL_MS);
    expect(errors).toEqual([CODE_EXPIRED]);
    expect(service.polls()).toHaveLength(2);
  });

  it('cancelling stops the wait and ignores an answer still on its way', async () => {
    const { service, store, login } = setup();
    const first = poll(login);
    await vi.advanceTimersByTimeAsync(0);
    first.cancel();
    await vi.advanceTimersByTimeAsync(3 * DEVICE_POLL_INTERVAL_MS);
    expect(service.polls()).toHaveLength(1);

    let answer!: (value: { status: number; body: unknown }) => void;
    service.pollAnswers.push(new Promise((resolve) => (answer = resolve)));
    const second = poll(login);
    await vi.advanceTimersByTimeAsync(0);
    second.cancel();
    answer({ status: 200, body: { status: 'expired' } });
    await vi.advanceTimersByTimeAsync(3 * DEVICE_POLL_INTERVAL_MS);
    expect(second.errors).toEqual([]);
    expect(service.polls()).toHaveLength(2);
    expect(await store.get()).toBeNull();
  });
});
