// Files attached to a chat message by dropping them on the AI panel. They travel in front of
// the typed text with this one request; for the local server they share a small allowance so a
// big file cannot exhaust its memory.

export interface AttachedFile {
  /** The last component of the path. */
  name: string;
  path: string;
  content: string;
}

export const IMAGE_NOTICE =
  'Image attachments are not yet supported but are planned for a future update.';
const IMAGE_EXTENSIONS = new Set([
  'png',
  'jpg',
  'jpeg',
  'gif',
  'webp',
  'bmp',
  'svg',
  'ico',
  'tif',
  'tiff',
  'heic',
  'avif',
]);
const LOCAL_TOTAL_CHARS = 10_000;
const LOCAL_FILE_CHARS = 6000;

export function isImagePath(path: string): boolean {
  const dot = path.lastIndexOf('.');
  return dot >= 0 && IMAGE_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

export function fileName(path: string): string {
  return (
    path
      .split(/[\\/]/)
      .filter((part) => part !== '')
      .pop() ?? path
  );
}

/** A name inside the tag's quotes: a quote or an angle bracket in it cannot end the tag. */
const tagName = (name: string) =>
  name.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/**
 * Reads the dropped paths that are not images and not attached yet. Answers the files read and
 * whether an image was among the paths; a file that cannot be read is skipped with a message.
 */
export async function readDroppedFiles(
  paths: readonly string[],
  attached: readonly AttachedFile[],
  readFile: (path: string) => Promise<string>,
): Promise<{ files: AttachedFile[]; hadImage: boolean }> {
  const files: AttachedFile[] = [];
  let hadImage = false;
  for (const path of paths) {
    if (isImagePath(path)) {
      hadImage = true;
      continue;
    }
    if (attached.some((f) => f.path === path) || files.some((f) => f.path === path)) continue;
    const name = fileName(path);
    try {
      files.push({ name, path, content: await readFile(path) });
    } catch (error) {
      console.error(`Failed to read ${name}:`, error);
    }
  }
  return { files, hadImage };
}

/** The text a message carries: its attachments, each in its tag, then the typed text. */
export function withAttachments(
  text: string,
  files: readonly AttachedFile[],
  localServer: boolean,
): string {
  if (files.length === 0) return text;
  let left = LOCAL_TOTAL_CHARS;
  const blocks = files.map((file) => {
    let content = file.content;
    if (localServer) {
      if (left <= 0) content = '[omitted for local Ollama memory safety]';
      else {
        const share = Math.min(LOCAL_FILE_CHARS, left);
        if (content.length > share) {
          left -= share;
          content = `${content.slice(0, share)}\n[trimmed]\n<note>File was truncated for local Ollama memory safety.</note>`;
        } else left -= content.length;
      }
    }
    return `<attached_file name="${tagName(file.name)}">\n${content}\n</attached_file>`;
  });
  return `${blocks.join('\n\n')}\n\n${text}`;
}
