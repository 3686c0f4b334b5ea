// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeFs } from './fakeTreeCommands';
import { GoToFileDialog, type GoToFileInvoke } from './GoToFileDialog';

afterEach(cleanup);

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

const TREE = [
  '/work/app/README.md',
  '/work/app/src/main.ts',
  '/work/app/src/util/strings.ts',
  '/work/app/docs/guide.md',
  '/work/other/x.txt',
];

async function show(
  props: { initialPath?: string; withFolder?: boolean; root?: string; tree?: string[] } = {},
) {
  const fs = fakeFs(props.tree ?? TREE);
  const onSelect = vi.fn();
  const onSelectFolder = vi.fn();
  const onOpenChange = vi.fn();
  render(
    <GoToFileDialog
      open
      root={'root' in props ? props.root : '/work/app'}
      initialPath={props.initialPath}
      onOpenChange={onOpenChange}
      onSelect={onSelect}
      onSelectFolder={props.withFolder === false ? undefined : onSelectFolder}
      invoke={fs.invoke as unknown as GoToFileInvoke}
    />,
  );
  await settle();
  const input = screen.getByTestId('go-to-file-input') as HTMLInputElement;
  const items = () => screen.queryAllByTestId('go-to-file-item').map((e) => e.textContent);
  const type = async (text: string) => {
    fireEvent.change(input, { target: { value: text } });
    await settle();
  };
  const press = async (key: string) => {
    fireEvent.keyDown(input, { key });
    await settle();
  };
  return { fs, onSelect, onSelectFolder, onOpenChange, input, items, type, press };
}

describe('GoToFileDialog', () => {
  it('says when the project list was cut and still finds files beyond it', async () => {
    // The first 20,000 files the walk met were kept and nothing was said: include/stdio.h, met
    // later, could not be found at all.
    const tree = Array.from({ length: 20000 }, (_, i) => `/big/gen/f${i}.c`);
    tree.push('/big/include/stdio.h');
    const d = await show({ root: '/big', tree });
    expect(screen.getByTestId('go-to-file-cut').textContent).toBe(
      'This folder holds more than 20,000 files: only the first ones are listed, and what you type searches all of them.',
    );
    await d.type('STDIO');
    expect(d.items()).toEqual(['include/stdio.h']);
    await d.press('Enter');
    expect(d.onSelect).toHaveBeenCalledWith('/big/include/stdio.h');
  });

  it('says nothing of a cut for a project within the limit', async () => {
    const d = await show();
    await d.type('main');
    expect(d.items()).toEqual(['src/main.ts']);
    expect(screen.queryByTestId('go-to-file-cut')).toBeNull();
    expect(d.fs.calls.filter((c) => c.cmd === 'editor_list_files')).toHaveLength(1);
  });

  it('lists the project once and filters by substring as the user types', async () => {
    const d = await show();
    expect(screen.getByRole('dialog', { name: 'Go to file' })).toBeTruthy();
    expect(d.input.placeholder).toBe('Go to file, or type a path…');
    expect(d.items()).toEqual(['README.md', 'docs/guide.md', 'src/main.ts', 'src/util/strings.ts']);
    await d.type('STR');
    expect(d.items()).toEqual(['src/util/strings.ts']);
    await d.type('src');
    await d.press('ArrowDown');
    await d.press('Enter');
    expect(d.onSelect).toHaveBeenCalledWith('/work/app/src/util/strings.ts');
    expect(d.onOpenChange).toHaveBeenCalledWith(false);
    expect(d.fs.calls.filter((c) => c.cmd === 'editor_list_files')).toHaveLength(1);
    await d.type('nothing');
    expect(screen.getByText('No matching files.')).toBeTruthy();
  });

  it('an initial folder starts the query; Enter at once opens it as a tree', async () => {
    const d = await show({ initialPath: '/work/app' });
    expect(d.input.value).toBe('/work/app/');
    expect(d.fs.calls.at(-1)).toEqual({ cmd: 'editor_list_dir', args: { path: '/work/app' } });
    expect(d.items()).toEqual(['docs/⏎ open · ⇥ browse', 'src/⏎ open · ⇥ browse', 'README.md']);
    await d.press('Enter');
    expect(d.onSelectFolder).toHaveBeenCalledWith('/work/app');
  });

  it('typing over the initial folder searches the project files instead', async () => {
    const d = await show({ initialPath: '/work/app' });
    await d.type('main');
    expect(d.items()).toEqual(['src/main.ts']);
  });

  // The start folder was selected a frame after opening: keys typed before that frame were
  // selected too, and the next key replaced them ("SRC/D" then "EEP" gave "EEP").
  it('selects the start folder on the next frame only while nothing was typed yet', async () => {
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => {
      frames.push(run);
      return frames.length;
    });
    try {
      const d = await show({ initialPath: '/work/app' });
      await d.type('src/d');
      d.input.setSelectionRange(5, 5);
      for (const run of frames.splice(0)) act(() => run(0));
      expect([d.input.value, d.input.selectionStart, d.input.selectionEnd]).toEqual([
        'src/d',
        5,
        5,
      ]);
      cleanup();
      const fresh = await show({ initialPath: '/work/app' });
      for (const run of frames.splice(0)) act(() => run(0));
      expect([fresh.input.selectionStart, fresh.input.selectionEnd]).toEqual([
        0,
        '/work/app/'.length,
      ]);
    } finally {
      raf.mockRestore();
    }
  });

  it('browses with Tab, filters by the last segment and opens a file by its full path', async () => {
    const d = await show({ initialPath: '/work/app' });
    await d.type('/work/app/sr');
    expect(d.items()).toEqual(['src/⏎ open · ⇥ browse']);
    await d.press('Tab');
    expect(d.input.value).toBe('/work/app/src/');
    expect(d.items()).toEqual(['util/⏎ open · ⇥ browse', 'main.ts']);
    await d.press('ArrowDown');
    await d.press('Enter');
    expect(d.onSelect).toHaveBeenCalledWith('/work/app/src/main.ts');
    // Typing within the last segment only filters: the folder was listed once.
    expect(
      d.fs.calls.filter((c) => c.cmd === 'editor_list_dir' && c.args.path === '/work/app/src'),
    ).toHaveLength(1);
  });

  it('without a folder opener, choosing a folder browses and Enter on the start does nothing special', async () => {
    const d = await show({ initialPath: '/work', withFolder: false });
    await d.press('Enter'); // the highlighted "app" folder is browsed into
    expect(d.input.value).toBe('/work/app/');
    expect(d.onOpenChange).not.toHaveBeenCalled();
  });

  it('a failed folder listing shows its message; without a root there is nothing to search', async () => {
    const d = await show({ root: undefined });
    expect(screen.getByText('No folder to search.')).toBeTruthy();
    await d.type('/missing/');
    expect(screen.getByText('/missing is not a directory')).toBeTruthy();
    await d.type('/work/');
    expect(d.items()).toEqual(['app/⏎ open · ⇥ browse', 'other/⏎ open · ⇥ browse']);
  });
});
