// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PreviewWindow } from '../bridge/records';
import type { RemoteAccessState } from './remoteControlHub';
import type { PreviewShare } from './windowShares';
import { WindowSharingBlock } from './WindowSharingBlock';

const access = vi.hoisted(() => ({
  devPreviewCapabilities: vi.fn(),
  listDevWindows: vi.fn(),
  setAutoShare: vi.fn(),
  startWindowShare: vi.fn(),
  stopWindowShare: vi.fn(),
}));
vi.mock('./remoteAccess', () => access);

const demo: PreviewWindow = {
  id: 7,
  ownerPid: 70,
  owner: 'chromium',
  title: '',
  width: 1280,
  height: 800,
  launchedByPendra: true,
};

function stateWith(previews: PreviewShare[] = []): RemoteAccessState {
  return {
    session: null,
    starting: false,
    error: '',
    keepAwake: false,
    previews,
    autoShareDevWindows: false,
    resumed: false,
  };
}

const shareOf = (status: PreviewShare['status'], error = ''): PreviewShare => ({
  source: demo,
  preview: {
    id: 'p1',
    kind: 'native-window',
    title: 'chromium',
    owner: 'chromium',
    width: 1280,
    height: 800,
    interactive: true,
  },
  status,
  error,
});

beforeEach(() => {
  access.devPreviewCapabilities.mockResolvedValue({
    nativeWindowCapture: true,
    platform: 'linux',
    detail: '',
  });
  access.listDevWindows.mockResolvedValue([demo]);
  access.startWindowShare.mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

describe('the window-sharing block', () => {
  it('lists the windows and shares one; a refusal shows under the list', async () => {
    render(<WindowSharingBlock state={stateWith()} />);
    const button = await screen.findByRole('button', {
      name: /chromium.*1280×800 · Pendra dev process.*Share/,
    });
    access.startWindowShare.mockRejectedValueOnce(
      new Error('Connect a remote viewer before sharing a window.'),
    );
    fireEvent.click(button);
    expect(access.startWindowShare).toHaveBeenCalledWith(demo);
    expect(
      await screen.findByText('Connect a remote viewer before sharing a window.'),
    ).toBeTruthy();
  });

  it.each([
    ['starting', '', 'Starting capture…'],
    ['sharing', '', 'Sharing chromium read-only'],
    ['error', 'Could not capture that window.', 'Could not capture that window.'],
  ] as const)('shows a %s share as %j', async (status, error, line) => {
    render(<WindowSharingBlock state={stateWith([shareOf(status, error)])} />);
    expect(await screen.findByText(line)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Retry' }) !== null).toBe(status === 'error');
    // The shared window's own button is disabled and says so.
    const listed = await screen.findByRole('button', { name: /Sharing$/ });
    expect((listed as HTMLButtonElement).disabled).toBe(true);
  });

  it('retries a failed share by stopping it first, and stops with the default reason', async () => {
    render(<WindowSharingBlock state={stateWith([shareOf('error', 'gone')])} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    expect(access.stopWindowShare).toHaveBeenCalledWith(7, 'Retrying capture');
    expect(access.startWindowShare).toHaveBeenCalledWith(demo);
    expect(access.stopWindowShare.mock.invocationCallOrder[0]).toBeLessThan(
      access.startWindowShare.mock.invocationCallOrder[0] as number,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(access.stopWindowShare).toHaveBeenLastCalledWith(7);
  });

  it('shows why capture is missing instead of a list, with auto-share disabled', async () => {
    access.devPreviewCapabilities.mockResolvedValue({
      nativeWindowCapture: false,
      platform: 'linux',
      detail: 'Window capture needs an X11 display.',
    });
    render(<WindowSharingBlock state={stateWith()} />);
    expect(await screen.findByText('Window capture needs an X11 display.')).toBeTruthy();
    expect(access.listDevWindows).not.toHaveBeenCalled();
    expect(screen.getByRole('checkbox').hasAttribute('disabled')).toBe(true);
  });

  it('says when no window is found, and refreshes on request', async () => {
    access.listDevWindows.mockResolvedValue([]);
    render(<WindowSharingBlock state={stateWith()} />);
    expect(await screen.findByText('No on-screen application windows found.')).toBeTruthy();
    access.listDevWindows.mockResolvedValue([demo]);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh windows' }));
    await waitFor(() =>
      expect(screen.queryByText('No on-screen application windows found.')).toBeNull(),
    );
    expect(access.listDevWindows).toHaveBeenCalledTimes(2);
  });
});
