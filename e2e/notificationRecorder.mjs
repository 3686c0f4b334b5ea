// A private session bus whose only service (python3-dbusmock's notification template) records
// the desktop notifications it is asked to show; pendra gets its address as
// DBUS_SESSION_BUS_ADDRESS.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Answers {address, calls(), stop()}; `calls` lists the Notify calls received so far. */
export async function startNotificationRecorder() {
  const folder = mkdtempSync(join(tmpdir(), 'pendra-notify-'));
  const log = join(folder, 'calls.log');
  const bus = spawn(
    'dbus-run-session',
    ['--', 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec /usr/bin/python3 -m dbusmock --template notification_daemon -l "$0"', log],
    { stdio: ['ignore', 'pipe', 'inherit'], detached: true },
  );
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    bus.on('exit', () => reject(new Error('the notification bus ended')));
  });
  const calls = () => {
    try {
      return readFileSync(log, 'utf8').split('\n').filter((line) => line.includes(' Notify '));
    } catch {
      return [];
    }
  };
  // The service is ready once it has written its log file.
  for (let i = 0; i < 100; i++) {
    try {
      readFileSync(log);
      break;
    } catch {
      await sleep(100);
    }
  }
  return {
    address,
    calls,
    stop() {
      try {
        process.kill(-bus.pid, 'SIGTERM');
      } catch {
        // Gone already.
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
