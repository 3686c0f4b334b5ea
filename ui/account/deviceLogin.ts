// Linking the application to an account of the web service with the device-code flow: the
// service hands out a short user code, the user confirms it on the service's page in their
// browser, and the application polls until the service hands over the account token.
import type { AccountStore, LinkedAccount } from './linkedAccount';
import { accountClaims } from './tokenClaims';

export interface DeviceFlow {
  /** The service's device code, used to poll. */
  deviceCode: string;
  /** The code the user confirms on the service's page. */
  userCode: string;
  /** The page where the user confirms. */
  verificationUrl: string;
  /** Seconds since the epoch: the start answer's moment plus its lifetime. */
  expiresAt: number;
}

/** How long to wait between polls; the next poll is asked only after the previous answer. */
export const DEVICE_POLL_INTERVAL_MS = 5000;
/** Longer than any code a person types; the code is shown in large type. */
const MAX_USER_CODE_LENGTH = 64;

export const CODE_EXPIRED = 'Code expired. Please try again.';
export const DEVICE_CODE_EXPIRED = 'Device code expired. Please try again.';
const LINKING_FAILED = 'Linking failed';

export interface DeviceLoginDependencies {
  /** The web service's origin, asked at each request. */
  origin(): string;
  fetch: typeof fetch;
  store: AccountStore;
  /** Opens an address in the user's browser through the checked system opener. */
  openUrl(url: string): Promise<void>;
  /**
   * Whether a plain-http page on the service's own origin may be opened: only builds whose
   * service is a loopback stand-in say yes.
   */
  allowPlainHttp: boolean;
  warn(message: string, detail?: unknown): void;
}

export interface DeviceLogin {
  startDeviceFlow(): Promise<DeviceFlow>;
  /** The linked account once approved (stored as well), null while still waiting. */
  pollDeviceFlow(deviceCode: string): Promise<LinkedAccount | null>;
  /** Polls at once and then every 5 s until linked, failed or cancelled; answers the cancel. */
  startPolling(
    deviceCode: string,
    expiresAt: number,
    onLinked: (account: LinkedAccount) => void,
    onError: (message: string) => void,
  ): () => void;
  /** Opens the confirmation page with the code; false when it was refused or failed. */
  openVerificationUrl(verificationUrl: string, userCode: string): Promise<boolean>;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== '' ? error.message : fallback;

function isPrintable(text: string): boolean {
  // eslint-disable-next-line no-control-regex
  return !/[\u0000-\u001f\u007f]/.test(text);
}

/**
 * The confirmation page with the user code in its query, or null when the address the service
 * gave is not a page of the service itself: only https on the service's own origin is opened
 * (plain http only where `allowPlainHttp`), so an answer cannot send the browser elsewhere or
 * hand the opener a file or a program.
 */
export function verificationPageAddress(
  verificationUrl: string,
  userCode: string,
  origin: string,
  allowPlainHttp: boolean,
): string | null {
  let page: URL;
  let service: URL;
  try {
    page = new URL(verificationUrl);
    service = new URL(origin);
  } catch {
    return null;
  }
  const secure = page.protocol === 'https:' || (allowPlainHttp && page.protocol === 'http:');
  if (!secure || page.origin !== service.origin || page.username !== '' || page.password !== '')
    return null;
  page.searchParams.set('code', userCode);
  return page.toString();
}

async function jsonOf(response: Response, failure: string): Promise<Record<string, unknown>> {
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw new Error(`${failure}: the answer is not JSON`);
  }
  if (typeof body !== 'object' || body === null || Array.isArray(body))
    throw new Error(`${failure}: the answer is not an object`);
  return body as Record<string, unknown>;
}

export function createDeviceLogin(deps: DeviceLoginDependencies): DeviceLogin {
  const address = (path: string) => new URL(path, deps.origin());

  async function startDeviceFlow(): Promise<DeviceFlow> {
    const response = await deps.fetch(address('/api/auth/device').toString(), { method: 'POST' });
    if (!response.ok) throw new Error(`Failed to start device flow: ${response.status}`);
    const answer = await jsonOf(response, 'Failed to start device flow');
    const {
      device_code: deviceCode,
      user_code: userCode,
      verification_url: verificationUrl,
      expires_in: expiresIn,
    } = answer;
    if (
      typeof deviceCode !== 'string' ||
      deviceCode === '' ||
      typeof userCode !== 'string' ||
      userCode === '' ||
      userCode.length > MAX_USER_CODE_LENGTH ||
      !isPrintable(userCode) ||
      typeof verificationUrl !== 'string' ||
      typeof expiresIn !== 'number' ||
      !Number.isFinite(expiresIn) ||
      expiresIn <= 0
    )
      throw new Error("Failed to start device flow: the service's answer is incomplete");
    return { deviceCode, userCode, verificationUrl, expiresAt: nowSeconds() + expiresIn };
  }

  async function pollDeviceFlow(deviceCode: string): Promise<LinkedAccount | null> {
    const url = address('/api/auth/device/poll');
    url.searchParams.set('device_code', deviceCode);
    const response = await deps.fetch(url.toString());
    if (!response.ok) throw new Error(`Poll failed: ${response.status}`);
    const answer = await jsonOf(response, 'Poll failed');
    if (answer.status === 'expired') throw new Error(DEVICE_CODE_EXPIRED);
    if (answer.status !== 'approved' || typeof answer.token !== 'string' || answer.token === '')
      return null;
    const token = answer.token;
    const account: LinkedAccount = {
      ...accountClaims(token),
      token,
      linkedAt: new Date().toISOString(),
    };
    await deps.store.put(account);
    return account;
  }

  function startPolling(
    deviceCode: string,
    expiresAt: number,
    onLinked: (account: LinkedAccount) => void,
    onError: (message: string) => void,
  ): () => void {
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;

    async function round() {
      timer = undefined;
      if (cancelled) return;
      if (nowSeconds() >= expiresAt) {
        onError(CODE_EXPIRED);
        return;
      }
      let account: LinkedAccount | null;
      try {
        account = await pollDeviceFlow(deviceCode);
      } catch (error) {
        if (!cancelled) onError(messageOf(error, LINKING_FAILED));
        return;
      }
      if (cancelled) return;
      if (account !== null) onLinked(account);
      else timer = setTimeout(() => void round(), DEVICE_POLL_INTERVAL_MS);
    }

    void round();
    return () => {
      cancelled = true;
      if (timer !== undefined) clearTimeout(timer);
    };
  }

  async function openVerificationUrl(verificationUrl: string, userCode: string) {
    const page = verificationPageAddress(
      verificationUrl,
      userCode,
      deps.origin(),
      deps.allowPlainHttp,
    );
    if (page === null) {
      deps.warn('pendra account: the confirmation page is not on the service, not opened', {
        verificationUrl,
      });
      return false;
    }
    try {
      await deps.openUrl(page);
      return true;
    } catch (error) {
      deps.warn('pendra account: opening the confirmation page failed', error);
      return false;
    }
  }

  return { startDeviceFlow, pollDeviceFlow, startPolling, openVerificationUrl };
}
