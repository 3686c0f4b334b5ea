// Test doubles of the account's outside: a scripted web service (the device-login and settings
// exchanges, recording every request) and an account store in memory.
import type { AccountStore, LinkedAccount } from './linkedAccount';

export const SERVICE_ORIGIN = 'https://pendra.test';

/** A token of three parts whose middle holds `claims` as base64url JSON. */
export function tokenFor(claims: unknown): string {
  const middle = Buffer.from(JSON.stringify(claims)).toString('base64url');
  return `eyJhbGciOiJIUzI1NiJ9.${middle}.c2lnbmF0dXJl`;
}

export interface RecordedRequest {
  method: string;
  url: URL;
  headers: Record<string, string>;
  body: string | undefined;
}

export type ServiceAnswer = { status: number; body?: unknown } | Error;

export class FakeService {
  readonly requests: RecordedRequest[] = [];
  startAnswer: ServiceAnswer = {
    status: 200,
    body: {
      device_code: 'dev/code+1',
      user_code: 'WDJB-MJHT',
      verification_url: `${SERVICE_ORIGIN}/auth/device`,
      expires_in: 600,
    },
  };
  /** Answers of the poll, in order; once used up the poll answers "pending". */
  readonly pollAnswers: (ServiceAnswer | Promise<ServiceAnswer>)[] = [];
  syncAnswer: ServiceAnswer = { status: 200, body: {} };

  polls = () => this.requests.filter((r) => r.url.pathname === '/api/auth/device/poll');

  readonly fetch: typeof fetch = async (input, init) => {
    const url = new URL(input instanceof Request ? input.url : input.toString());
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((value, name) => (headers[name] = value));
    this.requests.push({
      method: init?.method ?? 'GET',
      url,
      headers,
      body: typeof init?.body === 'string' ? init.body : undefined,
    });
    let answer: ServiceAnswer = { status: 404 };
    if (url.origin !== SERVICE_ORIGIN) answer = new Error('Failed to fetch');
    else if (url.pathname === '/api/auth/device') answer = this.startAnswer;
    else if (url.pathname === '/api/auth/device/poll')
      answer = (await this.pollAnswers.shift()) ?? { status: 200, body: { status: 'pending' } };
    else if (url.pathname === '/api/settings/sync') answer = this.syncAnswer;
    if (answer instanceof Error) throw answer;
    return new Response(answer.body === undefined ? '' : JSON.stringify(answer.body), {
      status: answer.status,
    });
  };
}

/** An account store that keeps the account in memory only. */
export function memoryAccountStore(initial: LinkedAccount | null = null): AccountStore {
  let account = initial;
  return {
    get: () => Promise.resolve(account),
    put: (next) => {
      account = next;
      return Promise.resolve();
    },
    remove: () => {
      account = null;
    },
    heldToken: () => account?.token ?? null,
  };
}
