import { describe, expect, test } from 'vitest';
import {
  backgroundCommandBody,
  notifyBackgroundCommand,
  type NotificationPermissionState,
  type NotificationService,
} from './backgroundNotification';

function service(initial: NotificationPermissionState, answer: NotificationPermissionState) {
  const shown: [string, string][] = [];
  let asked = 0;
  let permission = initial;
  const fake: NotificationService = {
    permission: () => permission,
    requestPermission: async () => {
      asked++;
      permission = answer;
      return answer;
    },
    show: (title, body) => void shown.push([title, body]),
  };
  return { fake, shown, asked: () => asked };
}

describe('background notifications', () => {
  test.each([
    [undefined, 'Background command finished.'],
    [0, 'Background command completed successfully.'],
    [3, 'Background command exited with code 3.'],
  ])('exit code %s: %s', (code, body) => {
    expect(backgroundCommandBody(code)).toBe(body);
  });

  test.each([
    ['granted', 'denied', false, 1, 0],
    ['denied', 'granted', false, 0, 0],
    ['default', 'granted', false, 1, 1],
    ['default', 'denied', false, 0, 1],
    ['default', 'granted', true, 0, 0],
  ] as const)(
    'permission %s (answer %s, prompt dismissed %s)',
    (initial, answer, dismissed, count, asks) => {
      const s = service(initial, answer);
      return notifyBackgroundCommand(s.fake, { exitCode: 1 }, 'build', dismissed).then(() => {
        expect(s.shown).toHaveLength(count);
        expect(s.asked()).toBe(asks);
      });
    },
  );

  test('titled with the tab, else "pendra"', async () => {
    const s = service('granted', 'granted');
    await notifyBackgroundCommand(s.fake, { exitCode: 3 }, 'server', false);
    await notifyBackgroundCommand(s.fake, {}, '  ', false);
    expect(s.shown).toEqual([
      ['server', 'Background command exited with code 3.'],
      ['pendra', 'Background command finished.'],
    ]);
  });

  test('no Notification interface, or one that throws, is silent', async () => {
    await notifyBackgroundCommand(null, { exitCode: 0 }, 't', false);
    const broken: NotificationService = {
      permission: () => 'default',
      requestPermission: () => Promise.reject(new Error('no')),
      show: () => {
        throw new Error('no');
      },
    };
    await expect(notifyBackgroundCommand(broken, { exitCode: 0 }, 't', false)).resolves.toBe(
      undefined,
    );
  });
});
