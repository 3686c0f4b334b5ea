// Path helpers for labels and titles. Paths come from the native side as POSIX paths, but
// `baseName` and `parentDir` also accept "\" so a pasted Windows path still gets a sensible label.

/** The folder's last segment, or "~" for the root folder and for an empty path. */
export function cwdLabel(folder: string): string {
  const trimmed = folder.replace(/\/+$/, '');
  if (trimmed === '') return '~';
  const segments = trimmed.split('/');
  return segments[segments.length - 1] ?? trimmed;
}

/** The last segment after "/" or "\"; the whole path when that segment is empty. */
export function baseName(path: string): string {
  const segments = path.split(/[/\\]/);
  const last = segments[segments.length - 1] ?? '';
  return last === '' ? path : last;
}

/** The text before the last separator; undefined when there is none or it is the first character. */
export function parentDir(path: string): string | undefined {
  const last = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return last <= 0 ? undefined : path.slice(0, last);
}
