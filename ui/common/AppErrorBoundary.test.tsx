// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { AppErrorBoundary, RENDER_FAILURE_MESSAGE, RENDER_FAILURE_SCOPE } from './AppErrorBoundary';
import { listDiagnostics } from './diagnostics/diagnostics';

afterEach(cleanup);

function Exploding({ error }: { error: unknown }): never {
  throw error;
}

it('shows the fallback card, not a blank window, when rendering below it throws', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const reload = vi.fn();
  render(
    <AppErrorBoundary reload={reload}>
      <Exploding error={new Error('pane tree is broken')} />
    </AppErrorBoundary>,
  );
  expect(screen.getByRole('heading').textContent).toBe('pendra ran into a problem');
  expect(screen.getByText('pane tree is broken')).toBeTruthy();
  expect(
    screen.getByText('The app stayed in a safe fallback state instead of leaving a blank window.'),
  ).toBeTruthy();
  expect(screen.getByText('A local diagnostic entry was saved for troubleshooting.')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Reload pendra' }));
  expect(reload).toHaveBeenCalledTimes(1);

  const [entry] = listDiagnostics();
  expect(entry).toMatchObject({
    level: 'error',
    scope: RENDER_FAILURE_SCOPE,
    message: RENDER_FAILURE_MESSAGE,
  });
  expect(entry?.details).toMatch(/pane tree is broken[\s\S]*\n\n[\s\S]*Exploding/);
});

it('keeps a fixed message when the thrown value has none, and renders children otherwise', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  render(
    <AppErrorBoundary>
      <Exploding error={{}} />
    </AppErrorBoundary>,
  );
  expect(screen.getByText('pendra hit an unexpected error.')).toBeTruthy();
  cleanup();
  render(
    <AppErrorBoundary>
      <p>workspace</p>
    </AppErrorBoundary>,
  );
  expect(screen.getByText('workspace')).toBeTruthy();
});
