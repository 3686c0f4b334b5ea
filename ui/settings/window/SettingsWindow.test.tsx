// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ONBOARDING_COMPLETE_KEY } from '../../common/onboarding/onboardingFlag';
import { getDefaultSettings, getSettings, replaceSettings, updateSettings } from '../settingsStore';
import { SettingsWindow } from './SettingsWindow';

// Outside the application there is no native side: the store loads the defaults (so settings
// are changed once the window has loaded) and every command fails, as a failing native side would.
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  replaceSettings({ ...getDefaultSettings() } as Record<string, unknown>);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function openWindow() {
  render(<SettingsWindow />);
  return screen.findByTestId('settings-window');
}

describe('SettingsWindow', () => {
  it('opens on the General tab and writes the theme at once', async () => {
    await openWindow();
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual([
      'General',
      'Graphics',
      'AI Tools',
      'Account',
    ]);
    expect(screen.getByRole('tab', { name: 'General' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(document.querySelector('[data-theme-id="nord"]') as Element);
    expect(getSettings().theme).toBe('nord');
    expect(document.querySelector('[data-theme-id="nord"]')?.getAttribute('aria-pressed')).toBe(
      'true',
    );
  });

  it('shows only the chosen tab: the Account tab holds the sources, the account and remote access', async () => {
    await openWindow();
    fireEvent.click(screen.getByRole('tab', { name: 'Account' }));
    const sections = [...document.querySelectorAll('[data-section]')].map(
      (section) => (section as HTMLElement).dataset.section,
    );
    expect(sections).toEqual(['Context Sources', 'Project Memory', 'Account', 'Remote Access']);
    fireEvent.click(screen.getByRole('tab', { name: 'General' }));
    expect(document.querySelector('[data-section="Theme"]')).not.toBeNull();
    expect(document.querySelector('[data-section="Remote Access"]')).toBeNull();
  });

  it('writes a custom colour only once it is # and six hexadecimal digits, as typed', async () => {
    await openWindow();
    act(() => updateSettings({ theme: 'custom' }));
    const red = screen.getByText('ANSI Red').querySelector('input') as HTMLInputElement;
    const before = getSettings().customTheme.red;
    fireEvent.change(red, { target: { value: '#abcde' } });
    fireEvent.change(red, { target: { value: 'crimson' } });
    expect(getSettings().customTheme.red).toBe(before);
    fireEvent.change(red, { target: { value: '#AbCdEf' } });
    expect(getSettings().customTheme).toMatchObject({ red: '#AbCdEf', name: 'Custom' });
  });

  it.each([
    ['-1', 2],
    ['soon', 2],
    ['', 0],
    ['4.5', 4.5],
  ])('the duration field given %j stores %d when left', async (text, stored) => {
    await openWindow();
    act(() => updateSettings({ commandDurationThreshold: 3 }));
    const field = screen.getByTestId('duration-field') as HTMLInputElement;
    fireEvent.change(field, { target: { value: text } });
    expect(getSettings().commandDurationThreshold).toBe(3);
    fireEvent.blur(field);
    expect(getSettings().commandDurationThreshold).toBe(stored);
    expect(field.value).toBe(String(stored));
  });

  it('"Show Welcome Guide" clears the flag and reads "Opening..."', async () => {
    localStorage.setItem(ONBOARDING_COMPLETE_KEY, 'true');
    await openWindow();
    fireEvent.click(screen.getByRole('button', { name: 'Show Welcome Guide' }));
    expect(localStorage.getItem(ONBOARDING_COMPLETE_KEY)).toBeNull();
    expect(screen.getByRole('button', { name: 'Opening...' })).toBeTruthy();
  });

  it('an import of a file that is not JSON changes nothing and says why', async () => {
    await openWindow();
    act(() => updateSettings({ fontSize: 19 }));
    const input = screen.getByTestId('settings-import') as HTMLInputElement;
    const file = new File(['{ not json'], 'pendra-settings.json', { type: 'application/json' });
    fireEvent.change(input, { target: { files: [file] } });
    const line = await screen.findByTestId('settings-import-result');
    expect(line.textContent).toMatch(/^Nothing imported: /);
    expect(getSettings().fontSize).toBe(19);
    expect(console.warn).toHaveBeenCalledWith('Failed to import settings:', expect.anything());
  });

  it('without an updater the Check button is disabled and the note is shown', async () => {
    await openWindow();
    const check = screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement;
    expect(check.disabled).toBe(true);
    expect(await screen.findByText('Failed to load updater status.')).toBeTruthy();
    expect(
      screen.getByText(/Configure the updater with either environment variables/),
    ).toBeTruthy();
  });
});
