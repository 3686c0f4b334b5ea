// The model providers' stand-ins (ui/ai/testSupport/serveStandIn.ts) in a process of their own,
// for the end-to-end tests that need a provider: started, read for the requests they record,
// stopped.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const ui = new URL('../ui/', import.meta.url).pathname;

/**
 * Starts the stand-in of `provider` on `port` (0: any free port) with the API key `key`, the
 * models it lists and its extra environment (scripted answers); answers {url, requests, close}
 * once it listens. `requests` fills with every request it received.
 */
export function serveModelStandIn(provider, port, key, models = [], env = {}) {
  const child = spawn(`${ui}node_modules/.bin/tsx`, ['ai/testSupport/serveStandIn.ts', provider, String(port), key, ...models], {
    cwd: ui,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const requests = [];
  let pending = '';
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the ${provider} stand-in exited with ${code}`)));
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      pending += text;
      for (let end = pending.indexOf('\n'); end !== -1; end = pending.indexOf('\n')) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (line.startsWith('listening ')) {
          resolve({
            url: line.slice('listening '.length),
            requests,
            close: () =>
              new Promise((done) => {
                child.removeAllListeners('exit');
                child.once('exit', done);
                child.kill('SIGTERM');
              }),
          });
        } else requests.push(JSON.parse(line));
      }
    });
  });
}

/** Whether nothing listens on the loopback port. */
export function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}
