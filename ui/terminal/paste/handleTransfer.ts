// A paste or a web drop into a terminal pane: images are saved to files and their paths typed,
// file URLs are typed as quoted paths, anything else is pasted as text.
import {
  fileKey,
  imageExtension,
  isImageFile,
  pathsFromUriList,
  pathsKey,
  type FileLike,
  type PasteGate,
} from './pasteRules';

export interface TransferFile extends FileLike {
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** The parts of a DataTransfer that are read. */
export interface Transfer {
  files: ArrayLike<TransferFile>;
  items?: ArrayLike<{ kind: string; getAsFile(): TransferFile | null }>;
  getData(type: string): string;
}

export interface TransferTarget {
  gate: PasteGate;
  saveImage(bytes: Uint8Array, extension: string): Promise<string>;
  pastePaths(paths: string[]): void;
  pasteText(text: string): void;
  focusInput(): void;
  logError(message: string, error: unknown): void;
}

function transferFiles(transfer: Transfer): TransferFile[] {
  const files = Array.from(transfer.files);
  if (files.length > 0 || !transfer.items) return files;
  const out: TransferFile[] = [];
  for (const item of Array.from(transfer.items)) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (file) out.push(file);
  }
  return out;
}

export function handleTransfer(
  transfer: Transfer,
  kind: 'paste' | 'drop',
  target: TransferTarget,
): boolean {
  const files = transferFiles(transfer);
  if (files.length > 0) {
    const seen = new Set<string>();
    const images = files.filter((file) => {
      const key = fileKey(file);
      if (!isImageFile(file) || seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    if (images.length > 0) {
      const key = `image-files:${images.map(fileKey).join('\0')}`;
      if (target.gate.acceptPasteOnce(key, kind === 'drop')) {
        Promise.all(
          images.map(async (file) =>
            target.saveImage(new Uint8Array(await file.arrayBuffer()), imageExtension(file)),
          ),
        ).then(
          (paths) => {
            target.pastePaths(paths);
            target.focusInput();
          },
          (error: unknown) => target.logError('Failed to save dropped image:', error),
        );
      }
      return true;
    }
  }
  const paths = pathsFromUriList(transfer.getData('text/uri-list'));
  if (paths.length > 0) {
    if (target.gate.acceptPasteOnce(pathsKey('file-uris:', paths), kind === 'drop')) {
      target.pastePaths(paths);
      target.focusInput();
    }
    return true;
  }
  const text = transfer.getData('text/plain') || transfer.getData('text');
  if (text.trim() === '') return false;
  target.pasteText(text);
  return true;
}
