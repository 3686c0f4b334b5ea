// The go-to-file dialog's filters: plain case-insensitive substring matching over the project's
// sorted file list (no ranking), and the path mode that browses folders when the query looks
// like a path.

import type { DirListing } from '../bridge/records';

/** Both modes show at most this many results. */
export const RESULT_CAP = 200;
/** The project listing asks for at most this many files. */
export const FILE_LIMIT = 20000;

/** True for queries that browse folders: "/…", "~…", "./…", "../…", "." and "..". */
export function isPathQuery(query: string): boolean {
  return (
    query.startsWith('/') ||
    query.startsWith('~') ||
    query.startsWith('./') ||
    query.startsWith('../') ||
    query === '.' ||
    query === '..'
  );
}

export interface PathQuery {
  /** The folder to list. */
  readonly dir: string;
  /** The text after the last "/", which filters the folder's entries. */
  readonly partial: string;
  /** The query up to and including the last "/"; browsing appends a name to it. */
  readonly prefix: string;
}

export function splitPathQuery(query: string): PathQuery {
  if (query === '~' || query === '.' || query === '..')
    return { dir: query, partial: '', prefix: `${query}/` };
  const at = query.lastIndexOf('/');
  if (at < 0) return { dir: '.', partial: query, prefix: '' };
  return {
    dir: at === 0 ? '/' : query.slice(0, at),
    partial: query.slice(at + 1),
    prefix: query.slice(0, at + 1),
  };
}

/** The query a dialog opened on a folder starts with: the folder and one "/" (empty without). */
export function initialQuery(initialPath: string | undefined): string {
  if (initialPath === undefined || initialPath === '') return '';
  return `${initialPath.replace(/\/+$/, '')}/`;
}

/** The files whose relative path contains the trimmed, lower-cased query, in list order. */
export function fileResults(files: readonly string[], query: string): string[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return files.slice(0, RESULT_CAP);
  const results: string[] = [];
  for (const file of files) {
    if (!file.toLowerCase().includes(needle)) continue;
    results.push(file);
    if (results.length === RESULT_CAP) break;
  }
  return results;
}

export type PathResult = DirListing['entries'][number];

/** The listing's entries whose name contains the partial name, in the listing's order. */
export function pathResults(listing: DirListing | null, partial: string): PathResult[] {
  if (listing === null) return [];
  const needle = partial.toLowerCase();
  const results: PathResult[] = [];
  for (const entry of listing.entries) {
    if (needle !== '' && !entry.name.toLowerCase().includes(needle)) continue;
    results.push(entry);
    if (results.length === RESULT_CAP) break;
  }
  return results;
}
