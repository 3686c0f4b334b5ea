// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultKeybindings } from '../../common/keybindings/keybindings';
import { getDefaultSettings } from '../../settings/defaults';
import { BUILT_IN_THEMES } from '../../settings/themes';
import { OnboardingModal, onboardingShortcuts, settingsCardText } from './OnboardingModal';

afterEach(cleanup);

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

describe('welcome guide steps', () => {
  // A step is drawn the first time it shows; each must be there when the guide gets to it,
  // whichever way it gets there, and stay when the guide is closed and opened again.
  it('draws every step it moves to, by Next, Back and the dots', () => {
    const props = {
      settings: getDefaultSettings(),
      theme: Object.values(BUILT_IN_THEMES)[0]!,
      onClose: vi.fn(),
      onOpenSettings: vi.fn(),
    };
    const view = render(<OnboardingModal open {...props} />);
    const current = () => screen.getByTestId('onboarding-step-title').textContent;
    const shownText = () =>
      [...screen.getByTestId('onboarding-guide').querySelectorAll('[aria-hidden="false"]')]
        .map((e) => e.textContent)
        .join('');
    const steps: [string, () => void, string, RegExp][] = [
      ['open', () => {}, 'Welcome', /Welcome to pendra/],
      ['Next', () => fireEvent.click(screen.getByText('Next')), 'The layout', /Right-click a tab/],
      [
        'dot 5',
        () => fireEvent.click(screen.getByLabelText('Go to step 5')),
        'Make it yours',
        /Font & cursor/,
      ],
      ['Back', () => fireEvent.click(screen.getByText('Back')), 'AI setup', /Local — Ollama/],
      [
        'dot 3',
        () => fireEvent.click(screen.getByLabelText('Go to step 3')),
        'Shortcuts',
        /Find in terminal/,
      ],
    ];
    for (const [what, act, title, text] of steps) {
      act();
      expect(current(), what).toBe(title);
      expect(shownText(), what).toMatch(text);
    }
    view.rerender(<OnboardingModal open={false} {...props} />);
    view.rerender(<OnboardingModal open {...props} />);
    expect(current()).toBe('Shortcuts');
    expect(shownText()).toMatch(/Find in terminal/);
  });
});
