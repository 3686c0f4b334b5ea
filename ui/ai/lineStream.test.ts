import { describe, expect, it } from 'vitest';
import { readEventStream, readJsonLines, STOP_READING } from './lineStream';

function bodyOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

const events =
  'event: message_start\ndata: {"t":"Grüße 🙂"}\n\n: a comment\ndata: not json\n' +
  'data: {"t":"日本"}\r\ndata: [DONE]\ndata: {"t":"tail"}';

describe('readEventStream', () => {
  it('gives the same payloads however the bytes are split, inside a character too', async () => {
    const bytes = new TextEncoder().encode(events);
    for (let cut = 1; cut < bytes.length; cut++) {
      for (const second of [cut + 1, cut + 3]) {
        const chunks = [
          bytes.subarray(0, cut),
          bytes.subarray(cut, second),
          bytes.subarray(second),
        ];
        const payloads: unknown[] = [];
        await readEventStream(bodyOf(chunks), (payload) => void payloads.push(payload));
        expect(payloads, `cut at ${cut} and ${second}`).toEqual([
          { t: 'Grüße 🙂' },
          { t: '日本' },
          { t: 'tail' },
        ]);
      }
    }
  });

  it('skips a payload whose handling throws and goes on', async () => {
    const seen: unknown[] = [];
    await readEventStream(
      bodyOf([new TextEncoder().encode('data: 1\ndata: 2\ndata: 3\n')]),
      (p) => {
        if (p === 2) throw new Error('bad');
        seen.push(p);
      },
    );
    expect(seen).toEqual([1, 3]);
  });
});

it('readJsonLines skips blank and broken lines and stops when asked', async () => {
  const seen: unknown[] = [];
  let cancelled = false;
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(encoder.encode('{"a":1}\n\n{broken\n{"done":true}\n'));
    },
    cancel() {
      cancelled = true;
    },
  });
  await readJsonLines(body, (value) => {
    seen.push(value);
    if ((value as { done?: boolean }).done) return STOP_READING;
  });
  expect(seen).toEqual([{ a: 1 }, { done: true }]);
  expect(cancelled).toBe(true);
});
