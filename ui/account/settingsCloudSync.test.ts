import { describe, expect, it } from 'vitest';
import { getDefaultSettings } from '../settings/defaults';
import type { CloudSettingsPayload } from '../settings/settingsSync';
import { BUILT_IN_THEMES } from '../settings/themes';
import { FakeService, memoryAccountStore, SERVICE_ORIGIN, tokenFor } from './accountTestDoubles';
import { createSettingsCloudSync, SYNCED_SETTING_KEYS } from './settingsCloudSync';

const TOKEN = tokenFor({ userId: 'u-42', email: 'ada@example.com', username: 'ada' });

function payload(extra: Record<string, unknown> = {}): CloudSettingsPayload {
  const document: Record<string, unknown> = {
    ...getDefaultSettings(),
    resolvedTheme: BUILT_IN_THEMES.pendra,
    fontSize: 17,
    aiProjectId: 'watsonx-project',
    aiContextServers: ['slack'],
    ...extra,
  };
  delete document.aiApiKey;
  return document as CloudSettingsPayload;
}

function setup(linked: boolean) {
  const service = new FakeService();
  const store = memoryAccountStore(
    linked
      ? { userId: 'u-42', email: 'ada@example.com', username: 'ada', token: TOKEN, linkedAt: '' }
      : null,
  );
  const warnings: string[] = [];
  const sync = createSettingsCloudSync({
    origin: () => SERVICE_ORIGIN,
    fetch: service.fetch,
    store,
    warn: (message) => warnings.push(message),
  });
  return { service, store, sync, warnings };
}

describe('settings sync', () => {
  it('sends only the listed keys, with the bearer token, when an account is linked', async () => {
    const { service, sync } = setup(true);
    // A setting added later, and one that holds a secret, are not sent until listed.
    await sync(payload({ futureSetting: 'x', remoteToken: 'secret' }));
    expect(service.requests).toHaveLength(1);
    const [request] = service.requests;
    expect(request?.method).toBe('POST');
    expect(request?.url.href).toBe(`${SERVICE_ORIGIN}/api/settings/sync`);
    expect(request?.headers).toMatchObject({
      'content-type': 'application/json',
      authorization: `Bearer ${TOKEN}`,
    });
    const body = JSON.parse(request?.body ?? '') as { settings: Record<string, unknown> };
    expect(Object.keys(body)).toEqual(['settings']);
    expect(Object.keys(body.settings).sort()).toEqual([...SYNCED_SETTING_KEYS].sort());
    expect(body.settings).toMatchObject({
      fontSize: 17,
      resolvedTheme: BUILT_IN_THEMES.pendra,
      keybindings: getDefaultSettings().keybindings,
    });
    for (const kept of [
      'aiApiKey',
      'aiProjectId',
      'aiContextServers',
      'futureSetting',
      'remoteToken',
    ])
      expect(body.settings).not.toHaveProperty(kept);
  });

  it('sends nothing without an account, or after unlinking', async () => {
    const unlinked = setup(false);
    await unlinked.sync(payload());
    expect(unlinked.service.requests).toEqual([]);

    const linked = setup(true);
    await linked.sync(payload());
    linked.store.remove();
    await linked.sync(payload());
    expect(linked.service.requests).toHaveLength(1);
  });

  it('writes a refused sync to the console and lets no other failure out', async () => {
    const { service, sync, warnings } = setup(true);
    service.syncAnswer = { status: 401 };
    await sync(payload());
    expect(warnings).toEqual(['Settings cloud sync failed: 401']);
    service.syncAnswer = new Error('Failed to fetch');
    await expect(sync(payload())).resolves.toBeUndefined();
    expect(warnings).toHaveLength(1);
  });
});
