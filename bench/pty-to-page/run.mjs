// Bytes per second from a pseudo-terminal to the page: a login shell in a real session runs
// `cat` of a large file, and the page counts the bytes its channel delivers (without parsing
// them), until the shell exits. Prints the rate and the peak memory of the application and its
// web process.
//
//   node bench/pty-to-page/run.mjs [MB=200]
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startPendra } from '../../e2e/harness.mjs';

const megabytes = Number(process.argv[2] ?? 200);

function peakKb(predicate) {
  let peak = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (!predicate(cmdline, Number(entry))) continue;
      const hwm = readFileSync(`/proc/${entry}/status`, 'utf8').match(/^VmHWM:\s+(\d+)/m);
      peak = Math.max(peak, Number(hwm?.[1] ?? 0));
    } catch {
      // Gone while we looked.
    }
  }
  return peak;
}

const app = await startPendra();
const file = join(app.home, 'big.txt');
try {
  const line = 'pendra measures the road from a pseudo-terminal to the page 0123456789\n';
  writeFileSync(file, line.repeat(Math.ceil((megabytes * 1e6) / line.length)));
  const result = await app.executeAsync(
    `const [file, done] = arguments;
     const bridge = window.__PENDRA__;
     let bytes = 0, started = 0;
     const channel = new bridge.Channel((message) => {
       if (message.data) bytes += message.data.length;
       else if (message.exited) done({ bytes, seconds: (performance.now() - started) / 1000 });
     });
     bridge.invoke('create_pty', { rows: 40, cols: 120, pixelWidth: 0, pixelHeight: 0, channel })
       .then((id) => {
         started = performance.now();
         const text = 'stty -echo; cat ' + file + '; exit\\n';
         return bridge.invoke('write_pty', { sessionId: id, data: Array.from(new TextEncoder().encode(text)) });
       })
       .catch((error) => done({ error: String(error) }));`,
    [file],
    900000,
  );
  if (result.error) throw new Error(result.error);
  const ours = (cmdline) => cmdline.includes(app.home);
  const appPeak = peakKb((cmdline) => ours(cmdline) && cmdline.split('\0')[0].endsWith('pendra'));
  const webPeak = peakKb((cmdline) => cmdline.includes('WebKitWebProcess'));
  console.log(`pseudo-terminal to page: ${(result.bytes / 1e6).toFixed(0)} MB (cat of a ${megabytes} MB file, prompt and all)`);
  console.log(`  ${(result.bytes / 1e6 / result.seconds).toFixed(1)} MB/s (${result.seconds.toFixed(2)} s)`);
  console.log(`  peak memory: application ${(appPeak / 1024).toFixed(0)} MiB, web process ${(webPeak / 1024).toFixed(0)} MiB`);
} finally {
  rmSync(file, { force: true });
  await app.close();
}
