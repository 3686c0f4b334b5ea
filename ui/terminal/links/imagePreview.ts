// Which links name an image worth previewing. Only local files are previewed (read through the
// native side); an image on the web is never fetched on hover, since that would tell its
// server that the user looked at the terminal.
import { normalizeLinkTarget, trimLinkPunctuation } from './findLink';

export interface ImagePreviewTarget {
  kind: 'local';
  path: string;
  label: string;
}

const IMAGE_EXTENSION = /\.(?:png|jpe?g|gif|webp|bmp|svg|tiff?)(?:[?#]\S*)?$/iu;

function resolvePath(text: string, cwd: string | null): string {
  if (text.startsWith('/') || !cwd) return text;
  const parts: string[] = [];
  for (const part of `${cwd}/${text}`.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return `/${parts.join('/')}`;
}

export function imagePreviewTarget(target: string, cwd: string | null): ImagePreviewTarget | null {
  const lower = target.toLowerCase();
  const isUrl = /^(?:https?|file):\/\//u.test(lower);
  const n = isUrl ? normalizeLinkTarget(target) : trimLinkPunctuation(target);
  if (n === '') return null;
  if (n.toLowerCase().startsWith('file://')) {
    let path: string;
    try {
      path = decodeURIComponent(new URL(n).pathname);
    } catch {
      return null;
    }
    return IMAGE_EXTENSION.test(path) ? { kind: 'local', path, label: n } : null;
  }
  if (isUrl) return null; // web images are not fetched on hover
  if (!IMAGE_EXTENSION.test(n) || !/^(?:\/|\.\/|\.\.\/)/u.test(n)) return null;
  return { kind: 'local', path: resolvePath(n, cwd), label: n };
}

/** Where the popup goes: beside the pointer, kept inside the window. */
export function previewPosition(x: number, y: number, width: number, height: number) {
  return { left: Math.min(x + 16, width - 340), top: Math.min(y + 16, height - 300) };
}
