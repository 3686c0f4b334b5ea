// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { createSettingsStore } from './settingsStore';
import { useSettings } from './useSettings';

afterEach(cleanup);

it('renders the current settings, follows changes and stops listening when unmounted', () => {
  const saves: unknown[] = [];
  const store = createSettingsStore({
    invoke: async (command, args) => {
      saves.push([command, args]);
      return null;
    },
    listen: () => () => {},
    logDiagnostic: () => {},
    warn: () => {},
    syncSettingsToCloud: () => {},
  });
  let subscribed = 0;
  const counted = {
    ...store,
    onSettingsChange: (listener: Parameters<typeof store.onSettingsChange>[0]) => {
      subscribed += 1;
      const stop = store.onSettingsChange(listener);
      return () => {
        subscribed -= 1;
        stop();
      };
    },
  };
  function FontSize() {
    return <span data-testid="size">{useSettings(counted).fontSize}</span>;
  }

  const view = render(<FontSize />);
  expect(view.getByTestId('size').textContent).toBe('14');
  act(() => store.updateSettings({ fontSize: 18 }));
  expect(view.getByTestId('size').textContent).toBe('18');

  expect(subscribed).toBe(1);
  view.unmount();
  expect(subscribed).toBe(0);
  expect(saves).toEqual([['save_config', { config: store.exportSettingsJson() }]]);
});
