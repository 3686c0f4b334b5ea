import { describe, expect, it, vi } from 'vitest';
import { BUILT_IN_THEMES } from '../settings/themes';
import { manualScheduler } from '../editor/testScheduler';
import { FileTreeController, type TreeKeyEvent } from './FileTreeController';
import { fakeFs } from './fakeTreeCommands';

const theme = BUILT_IN_THEMES.pendra;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function key(name: string, mods: Partial<TreeKeyEvent> = {}): TreeKeyEvent {
  return { key: name, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}

const PROJECT = [
  '/p/.git/HEAD',
  '/p/.DS_Store',
  '/p/.env',
  '/p/README.md',
  '/p/src/app/deep/main.ts',
  '/p/src/app/deep/util.ts',
  '/p/src/index.ts',
  '/p/docs/report.final.pdf',
];

async function tree(paths = PROJECT, seed = '/p/src/app/deep/main.ts', exact = false) {
  const fs = fakeFs(paths);
  const opened: string[] = [];
  const titles: string[] = [];
  const clipboard: string[] = [];
  const controller = new FileTreeController({
    invoke: fs.invoke,
    scheduler: manualScheduler(),
    logDiagnostic: () => {},
    writeClipboard: (text) => clipboard.push(text),
    theme,
    onUiChange: () => {},
  });
  controller.setCallbacks({
    onOpenFile: (path) => opened.push(path),
    onTitleChange: (text) => titles.push(text),
  });
  controller.model.resize(12, 40);
  await controller.setSeed(seed, exact);
  await settle();
  const press = async (name: string, mods: Partial<TreeKeyEvent> = {}) => {
    const used = controller.treeKeyDown(key(name, mods));
    await settle();
    return used;
  };
  const type = async (text: string) => {
    for (const char of text) await press(char);
  };
  const select = (path: string) => {
    controller.selectedPath = path;
    controller.refresh();
  };
  const rows = () => controller.rowTexts();
  return { fs, controller, opened, titles, clipboard, press, type, select, rows };
}

describe('FileTreeController', () => {
  it('seeds from a deep file: the project root with the chain expanded and listed top down', async () => {
    const t = await tree();
    expect(t.titles).toEqual(['p']);
    expect(t.fs.calls.filter((c) => c.cmd === 'editor_list_dir').map((c) => c.args.path)).toEqual([
      '/p',
      '/p/src',
      '/p/src/app',
      '/p/src/app/deep',
    ]);
    expect(t.rows()).toEqual([
      ' ▸ docs/',
      ' ▾ src/',
      '│  ▾ app/',
      '│ │  ▾ deep/',
      '│ │ │    main.ts',
      '│ │ │    util.ts',
      '│    index.ts',
      '   .env',
      '   README.md',
      '',
      '',
      `${' p'.padEnd(32)}9 items`, // ends one column before the right edge
    ]);
  });

  it('falls back to the seed parent with no entries when the root cannot be found', async () => {
    const fs = fakeFs([]);
    fs.failing.set('editor_resolve_dir', 'boom');
    const controller = new FileTreeController({
      invoke: fs.invoke,
      scheduler: manualScheduler(),
      logDiagnostic: () => {},
      writeClipboard: () => {},
      theme,
      onUiChange: () => {},
    });
    await controller.setSeed('/gone/a/b.txt', false);
    expect(controller.root).toBe('/gone/a');
    expect(controller.model.statusRight).toBe('0 items');
    expect(fs.calls.some((c) => c.cmd === 'editor_list_dir')).toBe(false);
  });

  it('an exact root is the seed folder itself, without the project climb', async () => {
    const t = await tree(PROJECT, '/p/src', true);
    expect(t.controller.root).toBe('/p/src');
    expect(t.fs.calls.some((c) => c.cmd === 'editor_workspace_root')).toBe(false);
    expect(t.rows()[0]).toBe(' ▸ app/');
  });

  it('arms a deletion with Backspace, Escape disarms, Enter deletes and selects the first row', async () => {
    const t = await tree(PROJECT, '/p', true);
    t.select('/p/README.md');
    await t.press('Backspace');
    expect(t.controller.model.dangerPath).toBe('/p/README.md');
    expect(t.controller.model.statusLeft).toBe('delete README.md?');
    expect(t.controller.model.statusRight).toBe('enter to delete · esc to cancel');
    const cell = t.controller.model.getVisibleGrid(0, 0)[3]?.[3];
    expect(cell?.bg).toEqual({ type: 'indexed', index: 1 });
    expect(cell?.fg).toEqual({ type: 'indexed', index: 15 });
    await t.press('Escape');
    expect(t.controller.model.statusLeft).toBe('p');
    expect(t.controller.model.statusRight).toBe('4 items');
    await t.press('Delete');
    await t.press('Enter');
    expect(t.fs.paths.has('/p/README.md')).toBe(false);
    expect(t.controller.selectedPath).toBeNull();
    expect(t.controller.model.selectedIndex).toBe(0);
    expect(t.rows().slice(0, 4)).toEqual([' ▸ docs/', ' ▸ src/', '   .env', '']);
  });

  it('renames with the stem selected; renaming the open file reopens it on the new path', async () => {
    const t = await tree(PROJECT, '/p/docs', true);
    t.select('/p/docs/report.final.pdf');
    await t.press('F2');
    expect(t.controller.edit).toMatchObject({ text: 'report.final.pdf', caret: 12, anchor: 0 });
    await t.type('summary');
    await t.press('Enter');
    expect(t.fs.paths.has('/p/docs/summary.pdf')).toBe(true);
    expect(t.controller.selectedPath).toBe('/p/docs/summary.pdf');
    expect(t.opened).toEqual([]);

    t.controller.setActivePath('/p/docs/summary.pdf');
    await t.press('F2');
    await t.press('Home');
    await t.type('old-');
    await t.press('Enter');
    expect(t.opened).toEqual(['/p/docs/old-summary.pdf']);
  });

  it('creates a file one level deeper under an expanded folder and beside a file otherwise', async () => {
    const t = await tree(PROJECT, '/p/src/index.ts');
    t.select('/p/src');
    await t.press('n');
    expect(t.controller.model.phantomAt).toBe(2);
    expect(t.rows()[2]).toBe('│  >');
    expect(t.controller.edit?.depth).toBe(1);
    await t.type('new.ts');
    await t.press('Enter');
    expect(t.fs.paths.has('/p/src/new.ts')).toBe(true);
    expect(t.opened).toEqual(['/p/src/new.ts']);
    expect(t.controller.selectedPath).toBe('/p/src/new.ts');

    t.select('/p/src/index.ts');
    await t.press('N');
    expect(t.controller.edit).toMatchObject({ mode: 'create-folder', depth: 1 });
    await t.type('lib');
    await t.press('Enter');
    expect(t.fs.paths.has('/p/src/lib/')).toBe(true);
    expect(t.opened).toEqual(['/p/src/new.ts']);

    const before = t.fs.calls.length;
    await t.press('n');
    await t.type('   ');
    await t.press('Enter');
    expect(t.fs.calls.slice(before).some((c) => c.cmd === 'editor_create_entry')).toBe(false);
  });

  it('shows a failing command’s message in the status line and changes nothing', async () => {
    const t = await tree(PROJECT, '/p', true);
    t.select('/p/README.md');
    await t.press('n');
    await t.type('.env');
    await t.press('Enter');
    expect(t.controller.model.statusRight).toBe('.env already exists.');
    expect(t.controller.state.error).toBe('.env already exists.');
    await t.press('Escape');
    t.controller.toggleFolder('/p/docs');
    await settle();
    expect(t.controller.model.statusRight).toBe('5 items');
  });

  it('ArrowLeft on a deep file selects its folder, a second one collapses it', async () => {
    const t = await tree();
    t.select('/p/src/app/deep/util.ts');
    await t.press('ArrowLeft');
    expect(t.controller.selectedPath).toBe('/p/src/app/deep');
    await t.press('ArrowLeft');
    expect(t.controller.expanded.has('/p/src/app/deep')).toBe(false);
    await t.press('ArrowRight');
    expect(t.controller.expanded.has('/p/src/app/deep')).toBe(true);
    // The stored listing is reused without asking again.
    expect(
      t.fs.calls.filter((c) => c.cmd === 'editor_list_dir' && c.args.path === '/p/src/app/deep'),
    ).toHaveLength(1);
  });

  it.each([
    ['ArrowDown', {}, '/p/src'],
    ['ArrowUp', {}, '/p/docs'],
    ['End', {}, '/p/README.md'],
    ['Home', {}, '/p/docs'],
    ['PageDown', {}, '/p/README.md'],
  ])('%s moves the selection from docs', async (name, mods, expected) => {
    const t = await tree(PROJECT, '/p', true);
    t.select('/p/docs');
    await t.press(name, mods);
    expect(t.controller.selectedPath).toBe(expected);
  });

  it('Enter opens a file, command+D duplicates, command+C copies the path', async () => {
    const t = await tree(PROJECT, '/p', true);
    t.select('/p/README.md');
    await t.press('Enter');
    expect(t.opened).toEqual(['/p/README.md']);
    await t.press('d', { ctrlKey: true });
    expect(t.controller.selectedPath).toBe('/p/README copy.md');
    await t.press('c', { metaKey: true });
    expect(t.clipboard).toEqual(['/p/README copy.md']);
    expect(await t.press('q')).toBe(false);
  });

  it('edits text with selection, deletion and caret keys', async () => {
    const t = await tree(PROJECT, '/p', true);
    t.select('/p/README.md');
    await t.press('F2'); // "README" selected of README.md
    await t.press('x'); // x.md, caret 1
    expect(t.controller.edit).toMatchObject({ text: 'x.md', caret: 1, anchor: 1 });
    await t.press('End', { shiftKey: true });
    expect(t.controller.edit).toMatchObject({ caret: 4, anchor: 1 });
    await t.press('Backspace');
    expect(t.controller.edit).toMatchObject({ text: 'x', caret: 1 });
    await t.press('a', { ctrlKey: true });
    await t.press('Delete');
    expect(t.controller.edit?.text).toBe('');
    await t.type('ab');
    await t.press('ArrowLeft');
    await t.press('Delete');
    expect(t.controller.edit).toMatchObject({ text: 'a', caret: 1 });
    await t.press('Escape');
    expect(t.controller.edit).toBeNull();
    expect(t.fs.paths.has('/p/README.md')).toBe(true);
  });

  it('a remote viewer’s delete and rename wait for the window’s confirmation', async () => {
    const t = await tree(PROJECT, '/p', true);
    t.select('/p/README.md');
    t.controller.treeKeyDown(key('Backspace'), 'remote');
    t.controller.treeKeyDown(key('Enter'), 'remote');
    await settle();
    expect(t.controller.state.remoteConfirmation).toEqual({ kind: 'delete', path: '/p/README.md' });
    expect(t.controller.model.statusRight).toBe('confirm in the window');
    expect(t.fs.calls.some((c) => c.cmd === 'editor_delete_path')).toBe(false);
    expect(t.fs.paths.has('/p/README.md')).toBe(true);
    await t.controller.answerRemoteConfirmation(false);
    expect(t.fs.paths.has('/p/README.md')).toBe(true);

    t.controller.treeKeyDown(key('F2'), 'remote');
    t.controller.treeKeyDown(key('Z'), 'remote');
    t.controller.treeKeyDown(key('Enter'), 'remote');
    await settle();
    expect(t.controller.state.remoteConfirmation).toEqual({
      kind: 'rename',
      path: '/p/README.md',
      name: 'Z.md',
    });
    expect(t.fs.calls.some((c) => c.cmd === 'editor_rename_path')).toBe(false);
    await t.controller.answerRemoteConfirmation(true);
    expect(t.fs.paths.has('/p/Z.md')).toBe(true);

    t.select('/p/Z.md');
    t.controller.treeKeyDown(key('Delete'), 'remote');
    t.controller.treeKeyDown(key('Enter'), 'remote');
    await settle();
    await t.controller.answerRemoteConfirmation(true);
    expect(t.fs.paths.has('/p/Z.md')).toBe(false);
  });

  it('remote wheel scrolls by three rows and a remote press activates the row', async () => {
    const many = Array.from({ length: 30 }, (_, i) => `/q/f${String(i).padStart(2, '0')}.txt`);
    const t = await tree(many, '/q', true);
    const remote = t.controller as unknown as {
      remoteMouse(e: { mouse: { action: string; row: number; wheelDown?: boolean } }): void;
    };
    remote.remoteMouse({ mouse: { action: 'wheel', row: 0, wheelDown: true } });
    expect(t.controller.model.topRow).toBe(3);
    remote.remoteMouse({ mouse: { action: 'down', row: 1 } });
    expect(t.opened).toEqual(['/q/f04.txt']);
  });

  it('a click on a folder row toggles it; the selection survives re-listing by path', async () => {
    const t = await tree(PROJECT, '/p', true);
    t.controller.clickRow(0);
    await settle();
    expect(t.controller.expanded.has('/p/docs')).toBe(true);
    expect(t.rows()[1]).toBe('│    report.final.pdf');
    t.select('/p/.env');
    await t.controller.listDir('/p');
    expect(t.controller.selectedEntry?.path).toBe('/p/.env');
  });

  it('a stale seed run stops listing once a newer seed has arrived', async () => {
    const t = await tree(PROJECT, '/p', true);
    const spy = vi.fn();
    t.controller.setCallbacks({ onTitleChange: spy });
    const first = t.controller.setSeed('/p/src/app/deep/main.ts', false);
    const second = t.controller.setSeed('/p/docs', true);
    await Promise.all([first, second]);
    expect(t.controller.root).toBe('/p/docs');
    expect(spy).toHaveBeenLastCalledWith('docs');
  });
});
