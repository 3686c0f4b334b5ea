// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative, fail, type FakeNative } from './fakeNative';
import { WorktreeDiffPanel } from './WorktreeDiffPanel';

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', `${name}.diff`), 'utf8');

let native: FakeNative;
let diffText: string;
beforeEach(() => {
  diffText = fixture('rename') + fixture('unicode');
  native = fakeNative({ git_worktree_diff: () => diffText, open_in_editor: () => '' });
  window.__PENDRA__ = native.bridge;
});
afterEach(() => {
  cleanup();
  delete window.__PENDRA__;
});

const rows = () =>
  [...document.querySelectorAll<HTMLElement>('[data-slot="diff-file"]')].map((row) => [
    row.querySelector('[data-slot="diff-badge"]')?.textContent,
    row.dataset.path,
    row.querySelector('[data-slot="diff-counts"]')?.textContent,
  ]);
const header = () => document.querySelector('[data-slot="diff-file-header"]')?.textContent;

describe('WorktreeDiffPanel', () => {
  it('loads the diff against HEAD and lists the files with their counts', async () => {
    render(<WorktreeDiffPanel worktreePath="/wt/one/" active />);
    expect(screen.getByText('Loading diff…')).toBeTruthy();
    await screen.findByText('6 files');
    expect(native.callsOf('git_worktree_diff')).toEqual([
      { worktreePath: '/wt/one/', base: 'HEAD', host: null },
    ]);
    expect(rows()).toEqual([
      ['R', 'edited-new.txt', '+2 −1'],
      ['R', 'renamed.txt', '+0 −0'],
      ['D', 'tab\tname.txt', '+0 −1'],
      ['M', 'x b/y.txt', '+1 −0'],
      ['M', 'été.txt', '+1 −1'],
      ['A', '日本/ファイル.md', '+1 −0'],
    ]);
    // The first file is selected: old and new paths, then its lines by kind.
    expect(header()).toContain('edited.txt → edited-new.txt');
    const kinds = [...document.querySelectorAll<HTMLElement>('[data-slot="diff-line"]')].map(
      (line) => [line.textContent, line.dataset.kind],
    );
    expect(kinds.slice(0, 9)).toEqual([
      ['diff --git a/edited.txt b/edited-new.txt', 'file'],
      ['similarity index 71%', 'context'],
      ['rename from edited.txt', 'context'],
      ['rename to edited-new.txt', 'context'],
      ['index 0fdf397..f004741 100644', 'context'],
      ['--- a/edited.txt', 'header'],
      ['+++ b/edited-new.txt', 'header'],
      ['@@ -1,6 +1,7 @@', 'hunk'],
      [' a', 'context'],
    ]);
    expect(kinds.filter(([, kind]) => kind === 'added').map(([text]) => text)).toEqual([
      '+C',
      '+g',
    ]);

    fireEvent.click(screen.getByRole('button', { name: /ファイル/ }));
    expect(header()).toContain('日本/ファイル.md');
    expect(header()).not.toContain('→');
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await waitFor(() =>
      expect(native.callsOf('open_in_editor')).toEqual([{ path: '/wt/one/日本/ファイル.md' }]),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Open all' }));
    await waitFor(() => expect(native.callsOf('open_in_editor')[1]).toEqual({ path: '/wt/one/' }));
  });

  it('says when the cap cut the diff, and keeps the marker out of the last file', async () => {
    // The marker once landed in the last file's lines and nothing said files were missing.
    diffText = fixture('unicode') + '\n\n[diff truncated]\n';
    render(<WorktreeDiffPanel worktreePath="/wt/one" active />);
    const notice = await screen.findByRole('status');
    expect(notice.textContent).toBe(
      'The diff is cut at 256 KiB: the files after the cut are not shown.',
    );
    fireEvent.click(screen.getByRole('button', { name: /ファイル/ }));
    const lines = [...document.querySelectorAll('[data-slot="diff-line"]')].map(
      (l) => l.textContent,
    );
    expect(lines.join('\n')).not.toContain('[diff truncated]');

    // Only new files that did not fit: no file is listed, yet the diff is not "no changes".
    cleanup();
    diffText = '\n\n[diff truncated]\n';
    render(<WorktreeDiffPanel worktreePath="/wt/one" active />);
    await screen.findByRole('status');
    expect(screen.queryByText('No changes vs HEAD yet')).toBeNull();
    await screen.findByText('0 files');
  });

  it('says so when there are no changes', async () => {
    diffText = '\n \n';
    render(<WorktreeDiffPanel worktreePath="/wt" active />);
    await screen.findByText('No changes vs HEAD yet');
  });

  it('shows a failure with a Retry that loads again', async () => {
    native.handlers.git_worktree_diff = () => fail('fatal: bad revision');
    render(<WorktreeDiffPanel worktreePath="/wt" active />);
    await screen.findByText('Failed to load diff');
    expect(screen.getByText('fatal: bad revision')).toBeTruthy();
    native.handlers.git_worktree_diff = () => fixture('crlf');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('1 file');
  });

  it('loads only while active, and again when the ship bar reports a change', async () => {
    const view = render(<WorktreeDiffPanel worktreePath="/wt" active={false} />);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(native.callsOf('git_worktree_diff')).toHaveLength(0);
    view.rerender(<WorktreeDiffPanel worktreePath="/wt" active reloadKey={0} />);
    await screen.findByText('6 files');
    diffText = fixture('crlf');
    view.rerender(<WorktreeDiffPanel worktreePath="/wt" active reloadKey={1} />);
    await screen.findByText('1 file');
    expect(native.callsOf('git_worktree_diff')).toHaveLength(2);
  });

  it('offers no opening on an ssh workspace and reports open failures', async () => {
    const view = render(<WorktreeDiffPanel worktreePath="/wt" host="box" active />);
    await screen.findByText('6 files');
    expect(native.callsOf('git_worktree_diff')[0]?.host).toBe('box');
    expect(screen.queryByRole('button', { name: 'Open all' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Open' })).toBeNull();
    view.unmount();

    const onOpenError = vi.fn();
    native.handlers.open_in_editor = () => fail('no editor found');
    render(<WorktreeDiffPanel worktreePath="/wt//" active onOpenError={onOpenError} />);
    await screen.findByText('6 files');
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open all' }));
    await waitFor(() => expect(onOpenError).toHaveBeenCalledTimes(2));
    expect(onOpenError.mock.calls.map(([message]) => message).sort()).toEqual([
      "Couldn't open edited-new.txt in your editor: no editor found",
      "Couldn't open worktree in your editor: no editor found",
    ]);
    expect(native.callsOf('open_in_editor')[0]).toEqual({ path: '/wt/edited-new.txt' });
  });
});
