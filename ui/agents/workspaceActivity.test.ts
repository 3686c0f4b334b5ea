import { describe, expect, it, vi } from 'vitest';
import { reportWorkspaceActivity, subscribeWorkspaceActivity } from './workspaceActivity';
import { workspaceHost } from './workspaceHost';

describe('workspace activity', () => {
  it('reaches the listeners of that workspace only, until they unsubscribe', () => {
    const mine = vi.fn();
    const other = vi.fn();
    const stop = subscribeWorkspaceActivity('a', mine);
    const stopOther = subscribeWorkspaceActivity('b', other);
    reportWorkspaceActivity('a');
    expect([mine.mock.calls.length, other.mock.calls.length]).toEqual([1, 0]);
    stop();
    reportWorkspaceActivity('a');
    expect(mine).toHaveBeenCalledTimes(1);
    stopOther();
  });
});

describe('workspaceHost', () => {
  it.each([
    [{ execution: 'ssh', sshHost: 'box' }, 'box'],
    [{ execution: 'ssh', sshHost: null }, undefined],
    [{ execution: 'local', sshHost: 'box' }, undefined],
    [{ execution: 'tmux', sshHost: 'box' }, undefined],
    [{ execution: null }, undefined],
  ])('%o -> %s', (workspace, host) => {
    expect(workspaceHost(workspace)).toBe(host);
  });
});
