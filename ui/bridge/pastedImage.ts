// Saving a pasted or uploaded image through `save_pasted_image`, which writes it as a private
// file and answers the file's path.
import { invokeRaw } from './invoke';

/** A raw save_pasted_image body: the extension, a NUL byte, then the image's bytes. */
export function imageBody(extension: string, bytes: Uint8Array): Uint8Array {
  const head = new TextEncoder().encode(extension.slice(0, 16));
  const body = new Uint8Array(head.length + 1 + bytes.length);
  body.set(head, 0);
  body.set(bytes, head.length + 1);
  return body;
}

export function savePastedImage(bytes: Uint8Array, extension: string): Promise<string> {
  // A raw body: a JSON list of numbers would cost a number per byte.
  return invokeRaw<string>(
    'save_pasted_image',
    imageBody(extension, bytes) as unknown as Record<string, unknown>,
  );
}
