// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getDefaultSettings } from '../../settings/defaults';
import { BUILT_IN_THEMES } from '../../settings/themes';
import { firstFrames } from '../../terminal/pane/firstFrames';
import { useShellDialogs } from './useShellDialogs';

vi.mock('../../settings/updates', () => ({
  checkForUpdates: () => Promise.resolve({ available: false }),
  installUpdate: () => Promise.resolve(),
}));

afterEach(cleanup);

function Shell() {
  const dialogs = useShellDialogs({
    ready: true,
    settings: getDefaultSettings(),
    theme: Object.values(BUILT_IN_THEMES)[0]!,
    focusActiveTerminal: () => {},
  });
  return <>{dialogs.element}</>;
}

describe('the welcome guide of a first start', () => {
  // Opened beside the terminal's first renderer, its loading, render and first paint held the
  // first prompt back; it opens over the terminal once that has drawn its first frame.
  it('opens once the terminal panes shown at start have drawn their first frame', async () => {
    // The guide's code loaded beforehand: what keeps it closed is the wait, not its loading.
    await import('../components/OnboardingModal');
    localStorage.clear();
    const firstFrameDrawn = firstFrames.hold();
    render(<Shell />);
    await act(() => new Promise((done) => setTimeout(done, 100)));
    expect(screen.queryByTestId('onboarding-guide')).toBeNull();
    act(() => firstFrameDrawn());
    expect(await screen.findByTestId('onboarding-guide')).toBeTruthy();
  });
});
