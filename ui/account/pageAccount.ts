// The account of this page: the linked-account store over sealed browser storage, the device
// login and the settings sync against the web service, opening pages through the native
// opener. Every window has its own; they share the stored record.
import { invoke } from '../bridge/commands';
import { addSecretSource } from '../common/diagnostics/redact';
import { serviceOrigin } from '../remote/serviceOrigin';
import { openFromStorage, sealForStorage } from '../settings/sealedStorage';
import type { CloudSettingsPayload } from '../settings/settingsSync';
import { createDeviceLogin, type DeviceLogin } from './deviceLogin';
import { createAccountStore, type AccountStore, type LinkedAccount } from './linkedAccount';
import { createSettingsCloudSync } from './settingsCloudSync';

interface PageAccount {
  store: AccountStore;
  login: DeviceLogin;
  sync(payload: CloudSettingsPayload): Promise<void>;
}

let page: PageAccount | undefined;

function pageAccount(): PageAccount {
  if (page !== undefined) return page;
  const store = createAccountStore({
    storage: () => (typeof localStorage === 'undefined' ? undefined : localStorage),
    seal: sealForStorage,
    open: openFromStorage,
    warn: (message, detail) => console.warn(message, detail),
  });
  addSecretSource(() => store.heldToken());
  const fetchFn: typeof fetch = (input, init) => fetch(input, init);
  const login = createDeviceLogin({
    origin: serviceOrigin,
    fetch: fetchFn,
    store,
    openUrl: async (url) => {
      await invoke('open_url', { url });
    },
    // The builds with test pages reach a loopback stand-in of the service over plain http.
    allowPlainHttp: typeof __PENDRA_TEST_PAGES__ !== 'undefined' && __PENDRA_TEST_PAGES__,
    warn: (message, detail) => console.warn(message, detail),
  });
  const sync = createSettingsCloudSync({
    origin: serviceOrigin,
    fetch: fetchFn,
    store,
    warn: (message) => console.warn(message),
  });
  page = { store, login, sync };
  return page;
}

export const startDeviceFlow: DeviceLogin['startDeviceFlow'] = () =>
  pageAccount().login.startDeviceFlow();
export const pollDeviceFlow: DeviceLogin['pollDeviceFlow'] = (deviceCode) =>
  pageAccount().login.pollDeviceFlow(deviceCode);
export const startPolling: DeviceLogin['startPolling'] = (...args) =>
  pageAccount().login.startPolling(...args);
export const openVerificationUrl: DeviceLogin['openVerificationUrl'] = (...args) =>
  pageAccount().login.openVerificationUrl(...args);
export const getLinkedAccount = (): Promise<LinkedAccount | null> => pageAccount().store.get();
export const unlinkAccount = (): void => pageAccount().store.remove();
export const syncLinkedAccountSettings = (payload: CloudSettingsPayload): Promise<void> =>
  pageAccount().sync(payload);
