// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_FLUSH_EVENT } from '../settings/window/controls';
import { AccountPanel, type AccountPanelApi } from './AccountPanel';
import type { DeviceFlow } from './deviceLogin';
import type { LinkedAccount } from './linkedAccount';

const START = Date.UTC(2026, 11, 15, 3, 0, 0);
const ACCOUNT: LinkedAccount = {
  userId: 'u-42',
  email: 'ada@example.com',
  username: 'ada',
  token: 'h.c.s',
  linkedAt: '2026-12-15T03:00:00.000Z',
};
const FLOW: DeviceFlow = {
  deviceCode: 'dev-1',
  userCode: 'WDJB-MJHT',
  verificationUrl: 'https://pendra.dev/auth/device',
  expiresAt: START / 1000 + 600,
};

/** The account module as the panel sees it, driven by hand. */
function fakeApi(linked: LinkedAccount | null = null) {
  let startFlow: { resolve(flow: DeviceFlow): void; reject(error: unknown): void } | undefined;
  const polling: {
    args: unknown[];
    linked(account: LinkedAccount): void;
    failed(message: string): void;
    cancels: number;
  }[] = [];
  const api = {
    getLinkedAccount: vi.fn(() => Promise.resolve(linked)),
    unlinkAccount: vi.fn(),
    startDeviceFlow: vi.fn(
      () => new Promise<DeviceFlow>((resolve, reject) => (startFlow = { resolve, reject })),
    ),
    openVerificationUrl: vi.fn(() => Promise.resolve(true)),
    startPolling: vi.fn<AccountPanelApi['startPolling']>((code, expiresAt, onLinked, onError) => {
      const entry = { args: [code, expiresAt], linked: onLinked, failed: onError, cancels: 0 };
      polling.push(entry);
      return () => (entry.cancels += 1);
    }),
  } satisfies AccountPanelApi;
  return { api, polling, start: () => startFlow as NonNullable<typeof startFlow> };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const waiting = () => screen.getByTestId('account-waiting').textContent;
const heading = () => document.querySelector('[data-section] h3')?.textContent;

async function openWaiting(fake: ReturnType<typeof fakeApi>, flow = FLOW) {
  const view = render(<AccountPanel api={fake.api} />);
  await settle();
  fireEvent.click(button('Link Account'));
  expect(button('Starting...').disabled).toBe(true);
  fake.start().resolve(flow);
  await settle();
  return view;
}

describe('the Account panel', () => {
  beforeEach(() => vi.useFakeTimers({ now: START }));
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('links through the device flow: code, page opened, countdown, then the account', async () => {
    const fake = fakeApi();
    await openWaiting(fake);
    expect(heading()).toBe('Link Account');
    expect(screen.getByTestId('account-user-code').textContent).toBe('WDJB-MJHT');
    expect(fake.api.openVerificationUrl).toHaveBeenCalledWith(FLOW.verificationUrl, 'WDJB-MJHT');
    expect(fake.polling.map((p) => p.args)).toEqual([['dev-1', FLOW.expiresAt]]);
    expect(screen.getByText(/If not, visit pendra\.dev\/auth\/device/)).toBeTruthy();
    expect(waiting()).toBe('Waiting for approval... (10:00)');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(waiting()).toBe('Waiting for approval... (9:59)');
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(waiting()).toBe('Waiting for approval... (8:59)');

    act(() => fake.polling[0]?.linked(ACCOUNT));
    expect(heading()).toBe('Linked Account');
    expect(screen.getByTestId('account-username').textContent).toBe('ada');
    expect(screen.getByTestId('account-email').textContent).toBe('ada@example.com');
    expect(
      screen.getByText(`Linked ${new Date(ACCOUNT.linkedAt).toLocaleDateString()}`),
    ).toBeTruthy();

    fireEvent.click(button('Unlink Account'));
    expect(fake.api.unlinkAccount).toHaveBeenCalledTimes(1);
    expect(heading()).toBe('Account');
    expect(button('Link Account').disabled).toBe(false);
  });

  it('counts down to 0:00 and no further, and shows the expiry the polling reports', async () => {
    const fake = fakeApi();
    await openWaiting(fake, { ...FLOW, expiresAt: START / 1000 + 2 });
    expect(waiting()).toBe('Waiting for approval... (0:02)');
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(waiting()).toBe('Waiting for approval... (0:00)');
    act(() => fake.polling[0]?.failed('Code expired. Please try again.'));
    expect(heading()).toBe('Account');
    expect(screen.getByTestId('account-error').textContent).toBe('Code expired. Please try again.');
    // A new attempt clears the error.
    fireEvent.click(button('Link Account'));
    expect(screen.queryByTestId('account-error')).toBeNull();
  });

  it.each([
    [
      'its message',
      new Error('Failed to start device flow: 503'),
      'Failed to start device flow: 503',
    ],
    ['"Failed to start linking" without one', new Error(''), 'Failed to start linking'],
  ])('shows a failed start with %s', async (_name, failure, shown) => {
    const fake = fakeApi();
    render(<AccountPanel api={fake.api} />);
    await settle();
    fireEvent.click(button('Link Account'));
    fake.start().reject(failure);
    await settle();
    expect(screen.getByTestId('account-error').textContent).toBe(shown);
    expect(fake.api.startPolling).not.toHaveBeenCalled();
  });

  it('Cancel, closing the window and closing the panel stop the polling; a late answer changes nothing', async () => {
    const fake = fakeApi();
    const view = await openWaiting(fake);
    fireEvent.click(button('Cancel'));
    expect(fake.polling[0]?.cancels).toBe(1);
    expect(heading()).toBe('Account');
    act(() => fake.polling[0]?.linked(ACCOUNT));
    expect(heading()).toBe('Account');

    fireEvent.click(button('Link Account'));
    fake.start().resolve(FLOW);
    await settle();
    expect(fake.polling).toHaveLength(2);
    // Closing the settings window hides it; the panel stays but the wait ends.
    act(() => document.dispatchEvent(new Event(SETTINGS_FLUSH_EVENT)));
    expect(fake.polling[1]?.cancels).toBe(1);
    expect(heading()).toBe('Account');

    fireEvent.click(button('Link Account'));
    fake.start().resolve(FLOW);
    await settle();
    view.unmount();
    expect(fake.polling[2]?.cancels).toBe(1);
  });

  it('a Cancel while the page is being opened starts no polling', async () => {
    const fake = fakeApi();
    let opened!: (value: boolean) => void;
    fake.api.openVerificationUrl.mockImplementation(
      () => new Promise<boolean>((resolve) => (opened = resolve)),
    );
    await openWaiting(fake);
    fireEvent.click(button('Cancel'));
    opened(true);
    await settle();
    expect(fake.api.startPolling).not.toHaveBeenCalled();
  });

  it('shows an account linked before', async () => {
    render(<AccountPanel api={fakeApi(ACCOUNT).api} />);
    await settle();
    expect(heading()).toBe('Linked Account');
    expect(screen.getByTestId('account-username').textContent).toBe('ada');
  });
});
