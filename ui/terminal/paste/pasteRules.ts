// What a paste or a drop types into the shell: quoted paths, the keys that let one user action
// arriving as several events (a web drop and a native drop, a paste fired twice) count once,
// and the images that are saved to files first.

const PLAIN_PATH = /^[A-Za-z0-9_./:@~=-]+$/u;

/**
 * The path as one POSIX shell word that the shell reads back unchanged. A leading tilde is
 * quoted too: unquoted, the shell would turn ~/x into the home folder's path.
 */
export function quotePathForShell(path: string): string {
  if (PLAIN_PATH.test(path) && !path.startsWith('~')) return path;
  return `'${path.replaceAll("'", "'\\''")}'`;
}

export const DROP_SPACING_MS = 800;
export const SAME_KEY_MS = 1500;
export const WEB_NATIVE_EXCLUSION_MS = 500;

/** The de-duplication state, one per window. */
export class PasteGate {
  private lastKey = '';
  private lastKeyAt = -Infinity;
  private lastDropAt = -Infinity;

  constructor(private readonly now: () => number = () => Date.now()) {}

  acceptPasteOnce(key: string, isDrop: boolean): boolean {
    const now = this.now();
    if (isDrop && now - this.lastDropAt < DROP_SPACING_MS) return false;
    if (key !== '' && key === this.lastKey && now - this.lastKeyAt < SAME_KEY_MS) return false;
    this.lastKey = key;
    this.lastKeyAt = now;
    if (isDrop) this.lastDropAt = now;
    return true;
  }
}

/** The window's gate, shared by its panes. */
export const windowPasteGate = new PasteGate();

export function pathsKey(prefix: 'file-uris:' | 'native-paths:', paths: readonly string[]): string {
  const cleaned = paths
    .map((p) => p.trim())
    .filter((p) => p !== '')
    .sort();
  return prefix + cleaned.join('\0');
}

export interface FileLike {
  name: string;
  size: number;
  type: string;
  lastModified: number;
}

export function fileKey(file: FileLike): string {
  return [file.name, file.size, file.type, file.lastModified].join(':');
}

const IMAGE_NAME = /\.(?:png|jpe?g|gif|webp|bmp|svg|tiff?)$/iu;

export function isImageFile(file: FileLike): boolean {
  return file.type.startsWith('image/') || IMAGE_NAME.test(file.name);
}

/** The extension an image is saved under (the native side narrows it to the ones it accepts). */
export function imageExtension(file: FileLike): string {
  const slash = file.type.indexOf('/');
  const subtype = slash >= 0 ? file.type.slice(slash + 1).toLowerCase() : '';
  if (subtype === 'jpeg') return 'jpg';
  if (subtype === 'svg+xml') return 'svg';
  if (subtype !== '') return subtype;
  const dot = file.name.lastIndexOf('.');
  const last = (dot >= 0 ? file.name.slice(dot + 1) : file.name).toLowerCase();
  return last !== '' ? last : 'png';
}

/** The local paths of the file URLs of a text/uri-list. */
export function pathsFromUriList(list: string): string[] {
  const paths: string[] = [];
  for (const line of list.split(/[\r\n]+/u)) {
    if (!line.startsWith('file://')) continue;
    try {
      const url = new URL(line);
      if (url.protocol === 'file:') paths.push(decodeURIComponent(url.pathname));
    } catch {
      // Not a URL: dropped.
    }
  }
  return paths;
}
