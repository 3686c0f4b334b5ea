import { describe, expect, it, vi } from 'vitest';
import {
  ONBOARDING_CHANNEL,
  ONBOARDING_COMPLETE_KEY,
  isOnboardingShowMessage,
  listenForWelcomeGuide,
  markOnboardingComplete,
  onboardingPending,
  requestWelcomeGuide,
} from './onboardingFlag';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
    items,
  };
}

const throwing = {
  getItem: () => {
    throw new Error('storage disabled');
  },
  setItem: () => {
    throw new Error('storage disabled');
  },
  removeItem: () => {
    throw new Error('storage disabled');
  },
};

describe('the welcome guide flag', () => {
  it.each([
    ['absent', memoryStorage(), true],
    ['empty', memoryStorage({ [ONBOARDING_COMPLETE_KEY]: '' }), true],
    ['"true"', memoryStorage({ [ONBOARDING_COMPLETE_KEY]: 'true' }), false],
    ['any other text', memoryStorage({ [ONBOARDING_COMPLETE_KEY]: 'no' }), false],
    ['unreadable', throwing, true],
  ])('a flag that is %s shows the guide: %s', (_, storage, shows) => {
    expect(onboardingPending(() => storage)).toBe(shows);
  });

  it('is "true" after closing, so the second start shows no guide', () => {
    const storage = memoryStorage();
    expect(onboardingPending(() => storage)).toBe(true);
    markOnboardingComplete(() => storage);
    expect(storage.items.get(ONBOARDING_COMPLETE_KEY)).toBe('true');
    expect(onboardingPending(() => storage)).toBe(false);
  });

  it('ignores storage that cannot be written', () => {
    expect(() => markOnboardingComplete(() => throwing)).not.toThrow();
    expect(() =>
      requestWelcomeGuide(
        () => throwing,
        () => ({ postMessage() {}, close() {} }),
      ),
    ).not.toThrow();
  });

  it('takes only the text "show" from the channel', () => {
    expect(isOnboardingShowMessage('show')).toBe(true);
    for (const other of ['Show', 'show ', '', null, { type: 'show' }, 1])
      expect(isOnboardingShowMessage(other)).toBe(false);
  });

  it('"Show Welcome Guide" clears the flag and posts "show" on the channel, then closes it', () => {
    const storage = memoryStorage({ [ONBOARDING_COMPLETE_KEY]: 'true' });
    const posted: unknown[] = [];
    const close = vi.fn();
    const names: string[] = [];
    requestWelcomeGuide(
      () => storage,
      (name) => {
        names.push(name);
        return { postMessage: (m: unknown) => posted.push(m), close };
      },
    );
    expect(storage.items.has(ONBOARDING_COMPLETE_KEY)).toBe(false);
    expect(names).toEqual([ONBOARDING_CHANNEL]);
    expect(posted).toEqual(['show']);
    expect(close).toHaveBeenCalledOnce();
  });

  it('a real channel carries "show" from one window to the listener of another', async () => {
    const onShow = vi.fn();
    const stop = listenForWelcomeGuide(onShow);
    requestWelcomeGuide(() => memoryStorage());
    const other = new BroadcastChannel(ONBOARDING_CHANNEL);
    other.postMessage('hide');
    other.close();
    await vi.waitFor(() => expect(onShow).toHaveBeenCalledOnce());
    await new Promise((r) => setTimeout(r, 20));
    expect(onShow).toHaveBeenCalledOnce();
    stop();
  });
});
