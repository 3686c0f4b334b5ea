// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import type { SettingsDocument } from './SettingsDocument';
import { API_KEY_CHANGED_EVENT, createApiKeyPresence } from './apiKeyPresence';
import { getDefaultSettings } from './defaults';
import { AI_CREDENTIALS_RECHECK_MS, useHasAiCredentials } from './useHasAiCredentials';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function setup() {
  const native = { key: null as string | null, asks: 0 };
  const handlers = new Set<() => void>();
  const presence = createApiKeyPresence({
    invoke: (command) => {
      expect(command).toBe('get_api_key_secret');
      native.asks += 1;
      return Promise.resolve(native.key);
    },
    listen: (event, handler) => {
      expect(event).toBe(API_KEY_CHANGED_EVENT);
      const entry = () => handler(true);
      handlers.add(entry);
      return () => handlers.delete(entry);
    },
    emit: () => Promise.resolve(),
    getSettings: getDefaultSettings,
    updateSettings: () => {},
    touchSettings: () => {},
  });
  const seen: boolean[] = [];
  function View({ settings }: { settings: SettingsDocument }) {
    seen.push(useHasAiCredentials(settings, presence));
    return null;
  }
  return { native, handlers, presence, seen, View };
}

const flush = () => act(async () => {});

it('asks the key file and follows focus, the timer and key changes until unmounted', async () => {
  vi.useFakeTimers();
  const { native, handlers, seen, View } = setup();
  const view = render(<View settings={getDefaultSettings()} />);
  await flush();
  expect(seen.at(-1)).toBe(false);
  expect(native.asks).toBe(1);

  native.key = 'sk-stored';
  for (const handler of handlers) handler();
  await flush();
  expect(seen.at(-1)).toBe(true);

  native.key = null;
  window.dispatchEvent(new Event('focus'));
  await flush();
  expect(seen.at(-1)).toBe(false);

  native.key = 'sk-again';
  await act(async () => {
    vi.advanceTimersByTime(AI_CREDENTIALS_RECHECK_MS);
  });
  await flush();
  expect(seen.at(-1)).toBe(true);

  const asks = native.asks;
  view.unmount();
  expect(handlers.size).toBe(0);
  window.dispatchEvent(new Event('focus'));
  vi.advanceTimersByTime(AI_CREDENTIALS_RECHECK_MS * 2);
  expect(native.asks).toBe(asks);
});

it('needs no stored key for the local provider, and a project id where the provider asks one', async () => {
  const { native, seen, View } = setup();
  native.key = 'sk-stored';
  const view = render(<View settings={{ ...getDefaultSettings(), aiProvider: 'granite' }} />);
  await flush();
  expect(seen.at(-1)).toBe(false);
  view.rerender(
    <View settings={{ ...getDefaultSettings(), aiProvider: 'granite', aiProjectId: 'p-1' }} />,
  );
  await flush();
  expect(seen.at(-1)).toBe(true);
  const asks = native.asks;
  view.rerender(<View settings={{ ...getDefaultSettings(), aiProvider: 'ollama' }} />);
  await flush();
  expect(seen.at(-1)).toBe(true);
  expect(native.asks).toBe(asks);
});
