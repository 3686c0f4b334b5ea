import { describe, expect, it, vi } from 'vitest';
import type { UpdateCheck } from '../../bridge/records';
import {
  installOfferedUpdate,
  NO_UPDATE_OFFER,
  startupUpdateCheck,
  type UpdateOfferDependencies,
  type UpdateOfferState,
} from './updateOffer';

const available: UpdateCheck = {
  currentVersion: '0.6.2',
  configured: true,
  available: true,
  version: '0.7.0',
  body: 'Notes',
  date: null,
  message: '',
};

function run(deps: Partial<UpdateOfferDependencies>) {
  let state: UpdateOfferState = NO_UPDATE_OFFER;
  const full: UpdateOfferDependencies = {
    online: () => true,
    checkForUpdates: async () => available,
    installUpdate: async () => ({ installed: true, version: '0.7.0', message: 'Installed' }),
    restartApp: async () => null,
    warn: () => {},
    ...deps,
  };
  const set = (change: (s: UpdateOfferState) => UpdateOfferState) => {
    state = change(state);
  };
  return { full, set, state: () => state };
}

describe('the update offer', () => {
  it('makes no request while offline', async () => {
    const checkForUpdates = vi.fn(async () => available);
    const r = run({ online: () => false, checkForUpdates });
    await startupUpdateCheck(r.full, r.set);
    expect(checkForUpdates).not.toHaveBeenCalled();
    expect(r.state()).toEqual(NO_UPDATE_OFFER);
  });

  it.each([
    ['available with a version', available, true],
    ['available without a version', { ...available, version: '' }, false],
    ['not available', { ...available, available: false }, false],
  ])('offers an update %s: %s', async (_, answer, offered) => {
    const r = run({ checkForUpdates: async () => answer });
    await startupUpdateCheck(r.full, r.set);
    expect(r.state().offer !== undefined).toBe(offered);
    expect(r.state().checking).toBe(false);
  });

  it('a failed check writes its console line and shows nothing', async () => {
    const warn = vi.fn();
    const r = run({ checkForUpdates: async () => Promise.reject('offline'), warn });
    await startupUpdateCheck(r.full, r.set);
    expect(warn).toHaveBeenCalledWith('Startup update check failed:', 'offline');
    expect(r.state().offer).toBeUndefined();
  });

  it('an install answering installed false shows its message and can be tried again', async () => {
    const restartApp = vi.fn(async () => null);
    const r = run({
      installUpdate: async () => ({
        installed: false,
        version: null,
        message: 'No update available.',
      }),
      restartApp,
    });
    await installOfferedUpdate(r.full, r.set);
    expect(r.state()).toMatchObject({ installing: false, error: 'No update available.' });
    expect(restartApp).not.toHaveBeenCalled();
  });

  it('restarts after an install, and shows a failure of either step', async () => {
    const restartApp = vi.fn(async () => null);
    const ok = run({ restartApp });
    await installOfferedUpdate(ok.full, ok.set);
    expect(restartApp).toHaveBeenCalledOnce();
    const failed = run({ restartApp: async () => Promise.reject(new Error('restart: refused')) });
    await installOfferedUpdate(failed.full, failed.set);
    expect(failed.state()).toMatchObject({ installing: false, error: 'restart: refused' });
    const bare = run({ installUpdate: async () => Promise.reject({}) });
    await installOfferedUpdate(bare.full, bare.set);
    expect(bare.state().error).toBe('Failed to install update.');
  });
});
