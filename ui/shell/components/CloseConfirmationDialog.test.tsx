// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CloseConfirmationDialog } from './CloseConfirmationDialog';

afterEach(cleanup);

describe('CloseConfirmationDialog', () => {
  function show(kind: 'tab' | 'window') {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(
      <CloseConfirmationDialog
        confirmation={{ kind, tabId: 't1', processes: ['Terminal 2'], unsaved: [] }}
        onConfirm={onConfirm}
        onCancel={onCancel}
      />,
    );
    return { onConfirm, onCancel };
  }

  it('asks about a running command and confirms with "Close Tab", without a close cross', () => {
    const { onConfirm, onCancel } = show('tab');
    const dialog = screen.getByRole('dialog', { name: 'Close tab?' });
    expect(dialog.textContent).toContain('This tab has a running process that will be terminated.');
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Close Tab' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
  });

  it('cancels with the Cancel button and with Escape', () => {
    const { onConfirm, onCancel } = show('window');
    expect(screen.getByRole('dialog', { name: 'Quit pendra?' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Quit' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(2);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('shows nothing without a pending question', () => {
    render(
      <CloseConfirmationDialog confirmation={undefined} onConfirm={vi.fn()} onCancel={vi.fn()} />,
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
