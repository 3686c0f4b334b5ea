import { describe, expect, it } from 'vitest';
import { workspaceHost } from './workspaceHost';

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
