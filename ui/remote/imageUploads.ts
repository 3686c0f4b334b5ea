// Images a remote viewer uploads in chunks: the host keeps each upload in memory until it is
// complete, saves it as a private file and types the file's path into the chosen tab's active
// pane, as a pasted image's path would be. Every value from the viewer is checked, and the
// limits below bound what a viewer can make the host hold.
import { base64ToBytes } from '../settings/sealedStorage';

export const IMAGE_UPLOAD_LIMITS = {
  /** The same bound as a pasted image: the saving command refuses anything larger. */
  maxImageBytes: 20 * 1024 * 1024,
  /** One chunk, decoded; a relay message stays well under the relay's frame size. */
  maxChunkBytes: 256 * 1024,
  /** An upload not completed within this is dropped when the next one starts. */
  timeoutMs: 120_000,
  /** With the largest image each, the host holds at most 80 MiB of uploads. */
  maxInProgress: 4,
} as const;

export const IMAGE_UPLOAD_ERRORS = {
  unsupported: 'Unsupported image or image exceeds 20 MB.',
  tooMany: 'Too many image uploads are already in progress.',
  outOfOrder: 'Image chunks arrived out of order.',
  chunkSize: 'Invalid image chunk size.',
  invalidData: 'Invalid image data.',
  notFound: 'Image upload was not found.',
  incomplete: 'Image upload was incomplete.',
  timedOut: 'Image upload timed out.',
} as const;

const UPLOAD_ID = /^[A-Za-z0-9_-]{1,80}$/;

const EXTENSION_BY_MIME: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'image/bmp': 'bmp',
  'image/svg+xml': 'svg',
  'image/tiff': 'tiff',
};
const KNOWN_EXTENSIONS = new Set(Object.values(EXTENSION_BY_MIME));

/** The image's extension, by its MIME type first, then by its name; null for anything else. */
export function imageExtension(mime: unknown, name: unknown): string | null {
  if (typeof mime === 'string') {
    const byMime = EXTENSION_BY_MIME[mime.toLowerCase()];
    if (byMime !== undefined) return byMime;
  }
  if (typeof name !== 'string') return null;
  const match = /\.([A-Za-z0-9]+)$/.exec(name);
  if (match === null) return null;
  const extension = (match[1] as string).toLowerCase();
  const normalised = extension === 'jpeg' ? 'jpg' : extension;
  return KNOWN_EXTENSIONS.has(normalised) ? normalised : null;
}

interface ImageUpload {
  tabId: string;
  extension: string;
  expectedSize: number;
  receivedSize: number;
  nextIndex: number;
  startedAt: number;
  chunks: Uint8Array[];
}

/** What the uploads need of the host. */
export interface ImageUploadHost {
  /** Sends a control message to the viewer. */
  send(message: Record<string, unknown>): void;
  /** Saves the image as a private file; answers its path. */
  save(bytes: Uint8Array, extension: string): Promise<string>;
  /** Types the paths into the active pane of the tab. */
  pastePaths(tabId: string, paths: string[]): void;
  now(): number;
}

function messageOf(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error !== '') return error;
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}

/** The longest base64 text whose bytes can still fit in one chunk. */
const MAX_CHUNK_TEXT = Math.ceil(IMAGE_UPLOAD_LIMITS.maxChunkBytes / 3) * 4;

export class ImageUploads {
  private readonly uploads = new Map<string, ImageUpload>();

  constructor(private readonly host: ImageUploadHost) {}

  /** Uploads in progress (for tests and the limit). */
  get inProgress(): number {
    return this.uploads.size;
  }

  /** One of the four upload messages from the viewer, by its type. */
  async handle(message: { type: string } & Record<string, unknown>): Promise<void> {
    switch (message.type) {
      case 'image-upload-start':
        return this.start(message);
      case 'image-upload-chunk':
        return this.chunk(message);
      case 'image-upload-complete':
        return this.complete(message.uploadId);
      case 'image-upload-cancel':
        if (typeof message.uploadId === 'string') this.uploads.delete(message.uploadId);
        return;
    }
  }

  /** Forgets every upload without an answer: the viewer left or the session ended. */
  dropAll(): void {
    this.uploads.clear();
  }

  private refuse(uploadId: unknown, error: string): void {
    this.host.send({ type: 'image-upload-result', uploadId, ok: false, error });
  }

  private expire(): void {
    const now = this.host.now();
    for (const [id, upload] of this.uploads) {
      if (now - upload.startedAt <= IMAGE_UPLOAD_LIMITS.timeoutMs) continue;
      this.uploads.delete(id);
      this.refuse(id, IMAGE_UPLOAD_ERRORS.timedOut);
    }
  }

  private start(message: Record<string, unknown>): void {
    this.expire();
    const { uploadId, tabId, size } = message;
    const extension = imageExtension(message.mime, message.name);
    if (
      typeof uploadId !== 'string' ||
      !UPLOAD_ID.test(uploadId) ||
      typeof tabId !== 'string' ||
      extension === null ||
      typeof size !== 'number' ||
      !Number.isSafeInteger(size) ||
      size < 1 ||
      size > IMAGE_UPLOAD_LIMITS.maxImageBytes
    ) {
      this.refuse(uploadId, IMAGE_UPLOAD_ERRORS.unsupported);
      return;
    }
    if (!this.uploads.has(uploadId) && this.uploads.size >= IMAGE_UPLOAD_LIMITS.maxInProgress) {
      this.refuse(uploadId, IMAGE_UPLOAD_ERRORS.tooMany);
      return;
    }
    this.uploads.set(uploadId, {
      tabId,
      extension,
      expectedSize: size,
      receivedSize: 0,
      nextIndex: 0,
      startedAt: this.host.now(),
      chunks: [],
    });
  }

  private chunk(message: Record<string, unknown>): void {
    const { uploadId, index, data } = message;
    const upload = typeof uploadId === 'string' ? this.uploads.get(uploadId) : undefined;
    if (upload === undefined || index !== upload.nextIndex) {
      if (typeof uploadId === 'string') this.uploads.delete(uploadId);
      this.refuse(uploadId, IMAGE_UPLOAD_ERRORS.outOfOrder);
      return;
    }
    const id = uploadId as string;
    if (typeof data !== 'string') {
      this.uploads.delete(id);
      this.refuse(id, IMAGE_UPLOAD_ERRORS.invalidData);
      return;
    }
    // A text this long cannot be a chunk of the allowed size: refused before it is decoded.
    if (data.length > MAX_CHUNK_TEXT) {
      this.uploads.delete(id);
      this.refuse(id, IMAGE_UPLOAD_ERRORS.chunkSize);
      return;
    }
    let bytes: Uint8Array;
    try {
      bytes = base64ToBytes(data);
    } catch (error) {
      this.uploads.delete(id);
      this.refuse(id, messageOf(error, IMAGE_UPLOAD_ERRORS.invalidData));
      return;
    }
    if (
      bytes.length === 0 ||
      bytes.length > IMAGE_UPLOAD_LIMITS.maxChunkBytes ||
      upload.receivedSize + bytes.length > upload.expectedSize
    ) {
      this.uploads.delete(id);
      this.refuse(id, IMAGE_UPLOAD_ERRORS.chunkSize);
      return;
    }
    upload.chunks.push(bytes);
    upload.receivedSize += bytes.length;
    upload.nextIndex += 1;
  }

  private async complete(uploadId: unknown): Promise<void> {
    const upload = typeof uploadId === 'string' ? this.uploads.get(uploadId) : undefined;
    if (upload === undefined) {
      this.refuse(uploadId, IMAGE_UPLOAD_ERRORS.notFound);
      return;
    }
    const id = uploadId as string;
    this.uploads.delete(id);
    if (upload.receivedSize !== upload.expectedSize) {
      this.refuse(id, IMAGE_UPLOAD_ERRORS.incomplete);
      return;
    }
    const joined = new Uint8Array(upload.receivedSize);
    let at = 0;
    for (const chunk of upload.chunks) {
      joined.set(chunk, at);
      at += chunk.length;
    }
    let path: string;
    try {
      path = await this.host.save(joined, upload.extension);
    } catch (error) {
      this.refuse(id, messageOf(error, 'Failed to save the image.'));
      return;
    }
    this.host.pastePaths(upload.tabId, [path]);
    this.host.send({ type: 'image-upload-result', uploadId: id, ok: true, path });
  }
}
