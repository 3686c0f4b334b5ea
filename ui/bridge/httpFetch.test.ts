import { afterEach, describe, expect, it } from 'vitest';
import { httpFetch } from './httpFetch';
import type { NativeBridge, NativeChannel } from './native';

// A stand-in for the shell's HTTP facility: records calls and feeds body channels.
function installFakeBridge(reply: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: [string, Record<string, unknown>][] = [];
  const channels: ((message: unknown) => void)[] = [];
  class FakeChannel implements NativeChannel {
    readonly id = channels.length + 1;
    onmessage: ((message: unknown) => void) | null = null;
    onclose: (() => void) | null = null;
    readonly closed = false;
    paused = false;
    pause() {
      this.paused = true;
    }
    resume() {
      this.paused = false;
    }
    constructor(onmessage?: (message: unknown) => void) {
      this.onmessage = onmessage ?? null;
      channels.push((message) => this.onmessage?.(message));
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const bridge: NativeBridge = {
    invoke: (cmd, args) => {
      calls.push([cmd, args as Record<string, unknown>]);
      try {
        return Promise.resolve(reply(cmd, args as Record<string, unknown>));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    Channel: FakeChannel,
    listen: () => Promise.resolve(1),
    unlisten: () => Promise.resolve(null),
    windowLabel: 'main',
  };
  (globalThis as { window?: unknown }).window = { __PENDRA__: bridge };
  return { calls, channels };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

const sent = {
  status: 200,
  statusText: 'OK',
  url: 'http://localhost:11434/api/tags',
  headers: [['x-a', '1']],
  rid: 4,
};

describe('httpFetch', () => {
  it('sends the request through the facility and streams the body', async () => {
    const fake = installFakeBridge((cmd) =>
      cmd === 'plugin:http|fetch' ? 4 : cmd === 'plugin:http|fetch_send' ? sent : null,
    );
    const response = await httpFetch('http://localhost:11434/api/chat', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    expect(fake.calls[0]).toEqual([
      'plugin:http|fetch',
      {
        clientConfig: {
          method: 'POST',
          url: 'http://localhost:11434/api/chat',
          headers: [['Content-Type', 'application/json']],
          data: [123, 125],
          connectTimeout: null,
        },
      },
    ]);
    expect([response.status, response.headers.get('x-a'), response.url]).toEqual([
      200,
      '1',
      sent.url,
    ]);
    const text = response.text();
    fake.channels[0]?.({ data: new TextEncoder().encode('{"models":') });
    fake.channels[0]?.({ data: new TextEncoder().encode('[]}') });
    fake.channels[0]?.({ end: true });
    expect(await text).toBe('{"models":[]}');
    expect(fake.calls.map(([cmd]) => cmd)).toEqual([
      'plugin:http|fetch',
      'plugin:http|fetch_send',
      'plugin:http|fetch_read_body',
    ]);
  });

  it('fails the body with the native error, and cancels when aborted', async () => {
    const fake = installFakeBridge((cmd) =>
      cmd === 'plugin:http|fetch' ? 4 : cmd === 'plugin:http|fetch_send' ? sent : null,
    );
    const aborter = new AbortController();
    const response = await httpFetch('http://localhost:11434/api/generate', {
      signal: aborter.signal,
    });
    const reading = response.text();
    aborter.abort();
    fake.channels[0]?.({ error: 'the body was cancelled' });
    await expect(reading).rejects.toThrow('Request canceled');
    expect(fake.calls.map(([cmd]) => cmd)).toContain('plugin:http|fetch_cancel_body');

    const refused = installFakeBridge(() => {
      throw 'url not allowed on the configured scope: http://example.com/';
    });
    await expect(httpFetch('http://example.com/')).rejects.toBe(
      'url not allowed on the configured scope: http://example.com/',
    );
    expect(refused.calls).toHaveLength(1);
  });
});
