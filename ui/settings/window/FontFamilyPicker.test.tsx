// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getDefaultSettings, getSettings, replaceSettings } from '../settingsStore';
import { SettingsWindow } from './SettingsWindow';

vi.mock('../../bridge/commands', async (importOriginal) => {
  const original = await importOriginal<typeof import('../../bridge/commands')>();
  return {
    ...original,
    invoke: (name: string) =>
      name === 'list_monospace_fonts'
        ? Promise.resolve(['DejaVu Sans Mono', 'Liberation Mono'])
        : Promise.reject(new Error('no native side here')),
  };
});

afterEach(() => {
  cleanup();
});

async function openPicker() {
  replaceSettings({ ...getDefaultSettings() } as Record<string, unknown>);
  render(<SettingsWindow />);
  fireEvent.click(await screen.findByTestId('font-family-trigger'));
  await screen.findByText('DejaVu Sans Mono');
}

const listOpen = () => screen.queryByPlaceholderText('Search fonts…') !== null;
const entries = () =>
  [...document.querySelectorAll('[data-testid=font-family-list] button')].map((b) => b.textContent);

describe('the font picker in the settings window', () => {
  // The list sat inside the "Family" label: the click that chose a font reached the trigger too
  // and opened the list again.
  it('closes after a pick and writes the choice', async () => {
    await openPicker();
    fireEvent.click(screen.getByText('DejaVu Sans Mono'));
    expect(getSettings().fontFamily).toBe('"DejaVu Sans Mono", ui-monospace, monospace');
    expect(listOpen()).toBe(false);
    expect(screen.getByTestId('font-family-trigger').textContent).toBe('DejaVu Sans Mono');
  });

  it('closes on Escape wherever the focus is in the list, and on a press outside', async () => {
    await openPicker();
    fireEvent.keyDown(screen.getByText('Liberation Mono'), { key: 'Escape' });
    expect(listOpen()).toBe(false);
    fireEvent.click(screen.getByTestId('font-family-trigger'));
    expect(listOpen()).toBe(true);
    fireEvent.pointerDown(document.body);
    expect(listOpen()).toBe(false);
  });

  // Off the Mac the bundled group offered SF Mono, Menlo, Monaco and System Mono, which all fall
  // back to the default font there.
  it('offers what the application ships and what the machine has, off the Mac', async () => {
    await openPicker();
    expect(entries()).toEqual([
      'JetBrains Mono',
      'Fira Code',
      'Cascadia Code',
      'DejaVu Sans Mono',
      'Liberation Mono',
    ]);
  });
});
