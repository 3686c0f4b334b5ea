// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getDefaultSettings, replaceSettings } from '../settingsStore';
import { SettingsWindow } from './SettingsWindow';

const key = vi.hoisted(() => ({ answer: (): Promise<unknown> => Promise.resolve({}) }));
vi.mock('../sealedStorage', async (importOriginal) => {
  const original = await importOriginal<typeof import('../sealedStorage')>();
  return { ...original, pageSealedStorage: () => ({ getStorageKey: () => key.answer() }) };
});

afterEach(cleanup);

async function privacySection() {
  replaceSettings({ ...getDefaultSettings() } as Record<string, unknown>);
  render(<SettingsWindow />);
  await screen.findByText('Encrypt command history');
  // Let the key's answer arrive.
  await new Promise((resolve) => setTimeout(resolve, 0));
}

describe('the privacy section and the sealing key', () => {
  // Without a secret service the history was never stored and only the log said so.
  it('tells why the history is not kept when the key cannot be had', async () => {
    key.answer = () =>
      Promise.reject(new Error('data key unavailable: secret service read: no service'));
    await privacySection();
    const notice = await screen.findByTestId('sealing-key-notice');
    expect(notice.textContent).toMatch(/command history.*not kept/);
    expect(notice.textContent).toContain('secret service read: no service');
  });

  it('says nothing while the key is there', async () => {
    key.answer = () => Promise.resolve({});
    await privacySection();
    expect(screen.queryByTestId('sealing-key-notice')).toBeNull();
  });
});
