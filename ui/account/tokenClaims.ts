// The account token is three dot-separated parts; the middle one holds the claims as
// base64url-encoded JSON. The signature is the service's business: the token is only read here
// for the account's name, and only ever sent back to the service that issued it.
import { base64ToBytes } from '../settings/sealedStorage';

export const INVALID_TOKEN = 'Invalid token';

/** The claims of an account token, parsed as JSON; throws "Invalid token" when it cannot be. */
export function decodeTokenClaims(token: string): unknown {
  const parts = token.split('.');
  if (parts.length !== 3) throw new Error(INVALID_TOKEN);
  const middle = (parts[1] as string).replace(/-/g, '+').replace(/_/g, '/');
  const padded = middle + '='.repeat((4 - (middle.length % 4)) % 4);
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(base64ToBytes(padded)));
  } catch {
    throw new Error(INVALID_TOKEN);
  }
}

export interface AccountClaims {
  userId: string;
  email: string;
  username: string;
}

const text = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';

/** The account's names from a token; throws "Invalid token" when the claims are no object. */
export function accountClaims(token: string): AccountClaims {
  const claims = decodeTokenClaims(token);
  if (typeof claims !== 'object' || claims === null || Array.isArray(claims))
    throw new Error(INVALID_TOKEN);
  const { userId, email, username } = claims as Record<string, unknown>;
  return { userId: text(userId), email: text(email), username: text(username) };
}
