// Readers for the two streaming bodies the model providers send: server-sent events (each
// "data: " line one JSON payload, "[DONE]" at the end) and JSON lines. Bytes are decoded as
// UTF-8 incrementally, so an event or a character split across network chunks arrives whole;
// an unfinished last line waits for the next chunk.

/** What a line handler answers to end the reading early (the body is then cancelled). */
export const STOP_READING = 'stop';
type LineAnswer = void | typeof STOP_READING;

/** Calls `onLine` with each line of the body, without its "\n"; a last unended line too. */
export async function readLines(
  body: ReadableStream<Uint8Array>,
  onLine: (line: string) => LineAnswer,
): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      let start = 0;
      for (let end = pending.indexOf('\n'); end !== -1; end = pending.indexOf('\n', start)) {
        if (onLine(pending.slice(start, end)) === STOP_READING) {
          await reader.cancel().catch(() => undefined);
          return;
        }
        start = end + 1;
      }
      pending = pending.slice(start);
    }
    pending += decoder.decode();
    if (pending !== '') onLine(pending);
  } finally {
    reader.releaseLock();
  }
}

/**
 * Hands every JSON payload of a server-sent event stream to `onPayload`. Only "data: " lines
 * count; a payload that does not parse, or whose handling throws, is skipped.
 */
export function readEventStream(
  body: ReadableStream<Uint8Array>,
  onPayload: (payload: unknown) => LineAnswer,
): Promise<void> {
  return readLines(body, (line) => {
    if (!line.startsWith('data: ')) return;
    const payload = line.slice(6);
    if (payload.trim() === '[DONE]') return;
    try {
      return onPayload(JSON.parse(payload));
    } catch {
      // One bad event does not end the answer.
    }
  });
}

/** Hands every non-blank line of a JSON-lines body, parsed, to `onValue`; bad lines are skipped. */
export function readJsonLines(
  body: ReadableStream<Uint8Array>,
  onValue: (value: unknown) => LineAnswer,
): Promise<void> {
  return readLines(body, (line) => {
    if (line.trim() === '') return;
    try {
      return onValue(JSON.parse(line));
    } catch {
      // As above.
    }
  });
}
