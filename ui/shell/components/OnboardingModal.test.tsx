import { describe, expect, it } from 'vitest';
import { defaultKeybindings } from '../../common/keybindings/keybindings';
import { onboardingShortcuts, settingsCardText } from './OnboardingModal';

describe('welcome guide key texts', () => {
  // The guide told Linux users to press ⌘, for the settings.
  it.each([
    [true, 'Gear icon top-right, or ⌘, — themes, fonts, AI keys, shortcuts.'],
    [false, 'Gear icon top-right, or Ctrl+, — themes, fonts, AI keys, shortcuts.'],
  ])('settings card on the Mac %s', (mac, text) => {
    expect(settingsCardText(mac)).toBe(text);
  });

  it('shows no Mac symbol off the Mac', () => {
    const rows = onboardingShortcuts(false, defaultKeybindings(false));
    for (const [label, keys] of rows) expect(keys, label).not.toMatch(/[⌘⌥⇧⌃]/);
    expect(Object.fromEntries(rows)['New tab']).toBe('Ctrl+Shift+T');
  });
});
