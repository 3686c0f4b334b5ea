import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bytesToBase64 } from '../settings/sealedStorage';
import { IMAGE_UPLOAD_ERRORS as E, ImageUploads, imageExtension } from './imageUploads';

const MiB = 1024 * 1024;

function rig() {
  const results: Record<string, unknown>[] = [];
  const pastes: { tabId: string; paths: string[] }[] = [];
  const save = vi.fn((bytes: Uint8Array, extension: string) =>
    Promise.resolve(`/tmp/pendra-pastes/paste-${bytes.length}.${extension}`),
  );
  const uploads = new ImageUploads({
    send: (message) => results.push(message),
    save,
    pastePaths: (tabId, paths) => pastes.push({ tabId, paths }),
    now: () => Date.now(),
  });
  const start = (uploadId: string, extra: Record<string, unknown> = {}) =>
    uploads.handle({
      type: 'image-upload-start',
      uploadId,
      tabId: 'tab-1',
      name: 'shot.png',
      mime: 'image/png',
      size: 6,
      ...extra,
    });
  const chunk = (uploadId: string, index: number, data: Uint8Array | string) =>
    uploads.handle({
      type: 'image-upload-chunk',
      uploadId,
      index,
      data: typeof data === 'string' ? data : bytesToBase64(data),
    });
  const complete = (uploadId: string) =>
    uploads.handle({ type: 'image-upload-complete', uploadId });
  const errors = () => results.filter((r) => r.ok === false).map((r) => [r.uploadId, r.error]);
  return { uploads, results, pastes, save, start, chunk, complete, errors };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

describe('image kinds', () => {
  it.each([
    ['image/png', 'x', 'png'],
    ['IMAGE/JPEG', 'x', 'jpg'],
    ['image/svg+xml', 'x.png', 'svg'],
    ['application/octet-stream', 'PHOTO.JPEG', 'jpg'],
    ['', 'scan.final.Tiff', 'tiff'],
    ['text/plain', 'notes.txt', null],
    ['', 'archive.png.zip', null],
    ['', 'png', null],
    [undefined, undefined, null],
  ])('%j named %j is %j', (mime, name, expected) => {
    expect(imageExtension(mime, name)).toBe(expected);
  });
});

describe('uploads', () => {
  it('joins the chunks, saves them, types the path into the tab and answers it', async () => {
    const r = rig();
    await r.start('up_1-A', { size: 5, mime: 'application/octet-stream', name: 'A.JPEG' });
    await r.chunk('up_1-A', 0, new Uint8Array([1, 2, 3]));
    await r.chunk('up_1-A', 1, new Uint8Array([4, 5]));
    await r.complete('up_1-A');
    expect(r.save.mock.calls).toEqual([[new Uint8Array([1, 2, 3, 4, 5]), 'jpg']]);
    expect(r.pastes).toEqual([{ tabId: 'tab-1', paths: ['/tmp/pendra-pastes/paste-5.jpg'] }]);
    expect(r.results).toEqual([
      {
        type: 'image-upload-result',
        uploadId: 'up_1-A',
        ok: true,
        path: '/tmp/pendra-pastes/paste-5.jpg',
      },
    ]);
    expect(r.uploads.inProgress).toBe(0);
  });

  it.each([
    { name: '20 MiB and a byte', start: { size: 20 * MiB + 1 } },
    { name: 'an empty image', start: { size: 0 } },
    { name: 'a fractional size', start: { size: 2.5 } },
    { name: 'an id with a space', id: 'up 1' },
    { name: 'an id of 81 characters', id: 'a'.repeat(81) },
    { name: 'a document', start: { mime: 'application/pdf', name: 'report.pdf' } },
    { name: 'no tab', start: { tabId: 7 } },
  ])('refuses to start $name', async ({ id, start }) => {
    const r = rig();
    await r.start(id ?? 'up1', start);
    expect(r.errors()).toEqual([[id ?? 'up1', E.unsupported]]);
    expect(r.uploads.inProgress).toBe(0);
  });

  it('takes an image of exactly 20 MiB in chunks of 256 KiB', async () => {
    const r = rig();
    await r.start('big', { size: 20 * MiB });
    const piece = bytesToBase64(new Uint8Array(256 * 1024).fill(7));
    for (let index = 0; index < 80; index++) await r.chunk('big', index, piece);
    await r.complete('big');
    expect(r.errors()).toEqual([]);
    expect(r.save.mock.calls[0]?.[0]).toHaveLength(20 * MiB);
  });

  it('refuses a fifth upload at once, but lets one of the four start over', async () => {
    const r = rig();
    for (const id of ['a', 'b', 'c', 'd']) await r.start(id);
    await r.start('e');
    await r.chunk('b', 0, new Uint8Array([1, 2]));
    await r.start('b');
    // Started over: the next index is 0 again.
    await r.chunk('b', 0, new Uint8Array([1, 2, 3, 4, 5, 6]));
    await r.complete('b');
    expect(r.errors()).toEqual([['e', E.tooMany]]);
    expect(r.pastes).toHaveLength(1);
  });

  it.each([
    {
      name: 'chunk 2 after chunk 0',
      chunks: [
        [0, new Uint8Array([1])],
        [2, new Uint8Array([2])],
      ] as const,
      error: E.outOfOrder,
    },
    {
      name: 'a chunk of an unknown upload',
      id: 'nobody',
      chunks: [[0, new Uint8Array([1])]] as const,
      error: E.outOfOrder,
    },
    {
      name: 'a chunk of 300 KiB',
      chunks: [[0, new Uint8Array(300 * 1024)]] as const,
      error: E.chunkSize,
    },
    { name: 'an empty chunk', chunks: [[0, new Uint8Array(0)]] as const, error: E.chunkSize },
    {
      name: 'more bytes than announced',
      chunks: [
        [0, new Uint8Array(4)],
        [1, new Uint8Array(3)],
      ] as const,
      error: E.chunkSize,
    },
    {
      name: 'data that is not base64',
      chunks: [[0, 'a*==']] as const,
      error: 'not base64: a character outside the alphabet',
    },
    { name: 'data that is not text', chunks: [[0, 42]] as const, error: E.invalidData },
  ])('drops the upload on $name', async ({ id, chunks, error }) => {
    const r = rig();
    await r.start('up1');
    for (const [index, data] of chunks)
      await r.uploads.handle({
        type: 'image-upload-chunk',
        uploadId: id ?? 'up1',
        index,
        data: data instanceof Uint8Array ? bytesToBase64(data) : data,
      });
    expect(r.errors()).toEqual([[id ?? 'up1', error]]);
    if (id === undefined) {
      await r.complete('up1');
      expect(r.errors().at(-1)).toEqual(['up1', E.notFound]);
    }
  });

  it('answers an early completion as incomplete and a second completion as not found', async () => {
    const r = rig();
    await r.start('up1');
    await r.chunk('up1', 0, new Uint8Array(5));
    await r.complete('up1');
    await r.complete('up1');
    expect(r.errors()).toEqual([
      ['up1', E.incomplete],
      ['up1', E.notFound],
    ]);
    expect(r.save).not.toHaveBeenCalled();
  });

  it('answers the saving failure and types nothing', async () => {
    const r = rig();
    r.save.mockRejectedValueOnce('Failed to write temp file: No space left on device');
    await r.start('up1', { size: 1 });
    await r.chunk('up1', 0, new Uint8Array([9]));
    await r.complete('up1');
    expect(r.errors()).toEqual([['up1', 'Failed to write temp file: No space left on device']]);
    expect(r.pastes).toEqual([]);
  });

  it('drops an upload started more than 120 s ago when the next one starts', async () => {
    const r = rig();
    await r.start('old');
    vi.setSystemTime(1_000_000 + 100_000);
    await r.start('recent');
    vi.setSystemTime(1_000_000 + 121_000);
    await r.start('new');
    expect(r.errors()).toEqual([['old', E.timedOut]]);
    expect(r.uploads.inProgress).toBe(2);
  });

  it('cancels and drops without an answer', async () => {
    const r = rig();
    await r.start('a');
    await r.start('b');
    await r.uploads.handle({ type: 'image-upload-cancel', uploadId: 'a' });
    expect(r.uploads.inProgress).toBe(1);
    r.uploads.dropAll();
    expect(r.uploads.inProgress).toBe(0);
    expect(r.results).toEqual([]);
  });
});
