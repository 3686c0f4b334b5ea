// An in-memory stand-in for the native file commands the tree and go-to-file use, for node
// tests. It behaves like the native side where the tree depends on it: folders first and
// case-insensitive order in listings, "already exists" refusals (never overwriting), the
// " copy" names of duplicates, the project root found by its markers, and the same error texts.

import type { TreeInvoke } from './FileTreeController';

export interface FakeFs {
  /** Absolute paths; a trailing "/" marks a folder. */
  readonly paths: Set<string>;
  readonly calls: { cmd: string; args: Record<string, unknown> }[];
  invoke: TreeInvoke;
  /** Commands that fail with the given text from now on. */
  failing: Map<string, string>;
}

const isFolder = (paths: Set<string>, path: string) => path === '/' || paths.has(`${path}/`);
const exists = (paths: Set<string>, path: string) => paths.has(path) || isFolder(paths, path);
const parent = (path: string) => path.slice(0, path.lastIndexOf('/')) || '/';
const join = (dir: string, name: string) => (dir.endsWith('/') ? dir + name : `${dir}/${name}`);
const MARKERS = ['.git', 'package.json'];

export function fakeFs(initial: string[]): FakeFs {
  const paths = new Set<string>();
  const add = (path: string) => {
    paths.add(path);
    for (let p = parent(path.replace(/\/$/, '')); p !== '/'; p = parent(p)) paths.add(`${p}/`);
  };
  initial.forEach(add);
  const calls: FakeFs['calls'] = [];
  const failing = new Map<string, string>();

  const children = (dir: string) => {
    const prefix = dir === '/' ? '/' : `${dir}/`;
    const names = new Map<string, boolean>();
    for (const p of paths) {
      if (!p.startsWith(prefix) || p === prefix) continue;
      const rest = p.slice(prefix.length);
      const slash = rest.indexOf('/');
      const name = slash < 0 ? rest : rest.slice(0, slash);
      names.set(name, (names.get(name) ?? false) || slash >= 0);
    }
    return [...names]
      .map(([name, isDir]) => ({ name, isDir }))
      .sort((a, b) =>
        a.isDir !== b.isDir
          ? a.isDir
            ? -1
            : 1
          : a.name.toLowerCase() < b.name.toLowerCase()
            ? -1
            : 1,
      );
  };

  const run = (cmd: string, args: Record<string, unknown>): unknown => {
    const fail = failing.get(cmd);
    if (fail !== undefined) throw fail;
    const path = String(args.path ?? '');
    switch (cmd) {
      case 'editor_resolve_dir':
        return isFolder(paths, path) ? path : parent(path);
      case 'editor_workspace_root': {
        for (let dir = path; ; dir = parent(dir)) {
          if (MARKERS.some((m) => exists(paths, join(dir, m)))) return dir;
          if (dir === '/') return path;
        }
      }
      case 'editor_list_dir':
        if (!isFolder(paths, path)) throw `${path} is not a directory`;
        return { dir: path, entries: children(path) };
      case 'editor_create_entry': {
        const target = join(String(args.parent), String(args.name));
        if (exists(paths, target)) throw `${String(args.name)} already exists.`;
        add(args.isDir === true ? `${target}/` : target);
        return target;
      }
      case 'editor_rename_path': {
        if (!exists(paths, path)) throw `${path} no longer exists.`;
        const target = join(parent(path), String(args.name));
        if (target === path) return path;
        if (exists(paths, target)) throw `${String(args.name)} already exists.`;
        for (const p of [...paths])
          if (p === path || p.startsWith(`${path}/`)) {
            paths.delete(p);
            paths.add(target + p.slice(path.length));
          }
        return target;
      }
      case 'editor_duplicate_path': {
        if (!exists(paths, path)) throw `${path} no longer exists.`;
        const name = path.slice(path.lastIndexOf('/') + 1);
        const dot = name.lastIndexOf('.');
        const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
        let n = 1;
        let target = join(parent(path), `${stem} copy${ext}`);
        while (exists(paths, target)) target = join(parent(path), `${stem} copy ${++n}${ext}`);
        for (const p of [...paths])
          if (p === path || p.startsWith(`${path}/`)) paths.add(target + p.slice(path.length));
        return target;
      }
      case 'editor_delete_path': {
        if (!exists(paths, path)) throw `${path} no longer exists.`;
        for (const p of [...paths]) if (p === path || p.startsWith(`${path}/`)) paths.delete(p);
        return null;
      }
      case 'editor_list_files': {
        const root = String(args.root);
        if (!isFolder(paths, root)) throw `${root} is not a directory`;
        const needle = typeof args.query === 'string' ? args.query.trim().toLowerCase() : '';
        // Like the native walk, the limit keeps the first files met (here: in the order the
        // paths were given), then sorts them.
        return [...paths]
          .filter((p) => p.startsWith(`${root}/`) && !p.endsWith('/'))
          .map((p) => p.slice(root.length + 1))
          .filter((p) => p.toLowerCase().includes(needle))
          .slice(0, Number(args.limit))
          .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
      }
    }
    throw `unknown command ${cmd}`;
  };

  const invoke = ((cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    try {
      return Promise.resolve(run(cmd, args));
    } catch (error) {
      return Promise.reject(error as Error);
    }
  }) as unknown as TreeInvoke;
  return { paths, calls, invoke, failing };
}
