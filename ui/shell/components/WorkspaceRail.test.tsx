// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BUILT_IN_THEMES } from '../../settings/themes';
import { initialWindowState, newWorkspace } from '../model/windowState';
import { idSequence } from '../model/testTrees';
import { pressDragsWindow } from './windowDrag';
import { WorkspaceRail } from './WorkspaceRail';

afterEach(cleanup);

function rail() {
  const makeId = idSequence('w');
  const state = newWorkspace(initialWindowState(undefined, makeId), makeId);
  const calls = { onSelect: vi.fn(), onAdd: vi.fn(), onClose: vi.fn(), onRename: vi.fn() };
  render(
    <WorkspaceRail
      workspaces={state.workspaces}
      activeWorkspaceId={state.activeWorkspaceId}
      theme={Object.values(BUILT_IN_THEMES)[0]!}
      {...calls}
    />,
  );
  return { calls, ids: state.workspaces.map((w) => w.id) };
}

describe('WorkspaceRail', () => {
  // The webview drew `title` attributes as native tooltips that stayed on screen after a click.
  it("shows a tile's name as the page's own tooltip, gone on a click, and no title", async () => {
    rail();
    expect(document.querySelectorAll('[title]')).toHaveLength(0);
    const tile = screen.getByRole('button', { name: 'Workspace 2' });
    fireEvent.pointerMove(tile);
    const tooltip = () => document.querySelector('[role="tooltip"]');
    await waitFor(() => expect(tooltip()?.textContent).toBe('Workspace 2'), { timeout: 15000 });
    fireEvent.pointerDown(tile);
    fireEvent.click(tile);
    expect(tooltip()).toBeNull();
  }, 60000);

  it('selects on a click, closes on a right click and adds from the dashed tile', () => {
    const { calls, ids } = rail();
    fireEvent.click(screen.getByRole('button', { name: 'Default' }));
    expect(calls.onSelect).toHaveBeenCalledWith(ids[0]);
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Workspace 2' }));
    expect(calls.onClose).toHaveBeenCalledWith(ids[1]);
    fireEvent.click(screen.getByRole('button', { name: 'New workspace' }));
    expect(calls.onAdd).toHaveBeenCalledTimes(1);
  });

  it('renames on a double click: Enter stores the trimmed name, a blank name or Escape nothing', () => {
    const { calls, ids } = rail();
    const rename = (text: string, key: string) => {
      fireEvent.doubleClick(screen.getByRole('button', { name: 'Default' }));
      const field = screen.getByRole('textbox', { name: 'Workspace name' });
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key });
    };
    rename('  backend ', 'Enter');
    expect(calls.onRename).toHaveBeenCalledWith(ids[0], 'backend');
    rename('   ', 'Enter');
    rename('frontend', 'Escape');
    expect(calls.onRename).toHaveBeenCalledTimes(1);
  });
});

describe('window drag areas', () => {
  it.each([
    ['<nav><div id="t"></div></nav>', 0, true],
    ['<nav><div id="t"></div></nav>', 2, false],
    ['<nav><button><span id="t"></span></button></nav>', 0, false],
    ['<nav><div data-no-window-drag><div id="t"></div></div></nav>', 0, false],
    ['<nav><input id="t" /></nav>', 0, false],
    ['<nav><a href="#"><span id="t"></span></a></nav>', 0, false],
  ])('a press in %s with button %i moves the window: %s', (html, button, drags) => {
    document.body.innerHTML = html;
    expect(pressDragsWindow(document.getElementById('t'), button)).toBe(drags);
  });
});
