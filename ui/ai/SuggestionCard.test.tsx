// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resolveTheme } from '../settings/themes';
import type { Suggestion } from './assistantHooks';
import { SuggestionCard } from './SuggestionCard';

const theme = resolveTheme('pendra-dark', undefined);
const pending: Suggestion = {
  id: 'card-1',
  paneId: 'pane-2',
  tabTitle: 'api',
  createdAt: 0,
  trigger: { kind: 'command-failed', label: 'Git error detected', prompt: 'p', signature: 's' },
  suggestion: {
    headline: 'No upstream branch',
    detail: 'The branch was never pushed.',
    // Model output: an escape sequence, a carriage return and a trailing new line.
    command: 'git push -u origin \u001b[2Jfeature/x\r',
    risk: 'medium',
    confidence: 'high',
  },
};

let clock = 0;
const handlers = () => ({
  onInsertCommand: vi.fn(),
  onAskAi: vi.fn(),
  onDismiss: vi.fn(),
  onMuteKind: vi.fn(),
});
beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const show = (calls: ReturnType<typeof handlers>, isActivePane = false) =>
  render(
    <SuggestionCard
      theme={theme}
      pending={pending}
      isActivePane={isActivePane}
      bottomOffset={56}
      now={() => clock}
      {...calls}
    />,
  );

describe('SuggestionCard', () => {
  it('shows the note, and inserts the command as one line without controls or Enter', () => {
    const calls = handlers();
    show(calls);
    expect(screen.getByTestId('suggestion-label').textContent).toBe('Git error detected · api');
    expect(screen.getByText('changes state')).toBeTruthy();
    expect(screen.getByTestId('suggestion-card').style.bottom).toBe('74px');
    fireEvent.click(screen.getByText('Insert'));
    expect(calls.onInsertCommand).toHaveBeenCalledWith('git push -u origin [2Jfeature/x');
    fireEvent.click(screen.getByText('Not helpful'));
    expect(calls.onMuteKind).toHaveBeenCalledTimes(1);
  });

  it('dismisses itself a minute after it appeared, unless the pointer is over it', () => {
    const calls = handlers();
    show(calls, true);
    expect(screen.getByTestId('suggestion-label').textContent).toBe('Git error detected');
    act(() => void vi.advanceTimersByTime(30_000));
    clock = 30_000;
    fireEvent.pointerEnter(screen.getByTestId('suggestion-card'));
    act(() => void vi.advanceTimersByTime(120_000));
    expect(calls.onDismiss).not.toHaveBeenCalled();
    // Past its minute: it stays two more seconds once the pointer leaves.
    clock = 150_000;
    fireEvent.pointerLeave(screen.getByTestId('suggestion-card'));
    act(() => void vi.advanceTimersByTime(1_900));
    expect(calls.onDismiss).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(200));
    expect(calls.onDismiss).toHaveBeenCalledTimes(1);
  });
});
