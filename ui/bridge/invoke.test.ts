// @vitest-environment jsdom
import { afterEach, expect, it } from 'vitest';
import { invokeRaw } from './invoke';

afterEach(() => {
  delete window.__PENDRA__;
});

// A caller that only attaches .catch (a timer's notification, say) must never see a throw.
function callWithoutThrow(): Promise<unknown> {
  let pending: Promise<unknown> | undefined;
  expect(() => {
    pending = invokeRaw('notify_user', { title: 't', body: 'b' });
  }).not.toThrow();
  return pending!;
}

it('rejects, never throws, when the page runs without the bridge or the bridge throws', async () => {
  await expect(callWithoutThrow()).rejects.toThrow('the native bridge is missing');

  window.__PENDRA__ = {
    invoke: () => {
      throw new Error('bridge gone');
    },
  } as unknown as NonNullable<Window['__PENDRA__']>;
  await expect(callWithoutThrow()).rejects.toThrow('bridge gone');
});
