// Path text helpers of the file tree and go-to-file. They never touch the file system: the
// native side hands out paths as text, and the tree joins and splits them as text.

/** `folder` joined with `name`, with the folder's own separator ("\" only for a "\"-only path). */
export function joinChild(folder: string, name: string): string {
  const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

/** The path without its last separator and what follows; "/" when nothing is left. */
export function parentOf(path: string): string {
  const last = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (last < 0) return path;
  const parent = path.slice(0, last);
  return parent === '' ? '/' : parent;
}

/** The last non-empty part between separators, or the path itself when there is none. */
export function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/).filter((part) => part !== '');
  return parts[parts.length - 1] ?? path;
}
