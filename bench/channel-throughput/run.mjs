// Channel throughput: bytes sent by the native side through one channel into the page, with
// the peak memory of the application process and of its web process.
//
//   node bench/channel-throughput/run.mjs [MiB=256] [chunk KiB=64]
//
// Needs a built executable (build/pendra); starts Xvfb when there is no display.
import { readdirSync, readFileSync } from 'node:fs';
import { startPendra } from '../../e2e/harness.mjs';

const mib = Number(process.argv[2] ?? 256);
const chunk = Number(process.argv[3] ?? 64) * 1024;

function processes() {
  const list = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      const field = (name) => status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1];
      list.push({ pid: Number(entry), ppid: Number(field('PPid')), hwmKb: Number(field('VmHWM') ?? 0), cmdline });
    } catch {
      // The process ended while we looked.
    }
  }
  return list;
}

const app = await startPendra();
try {
  const marker = app.home;
  const all = processes();
  const native = all.find((p) => p.cmdline.some((arg) => arg.startsWith(marker)) && p.cmdline[0].endsWith('pendra'));
  const result = await app.executeAsync(
    `const [total, chunk, done] = arguments;
     const bridge = window.__PENDRA__;
     let received = 0;
     const started = performance.now();
     const channel = new bridge.Channel((message) => {
       if (message.data) received += message.data.length;
       else if (message.done) done({ received, pageSeconds: (performance.now() - started) / 1000, nativeSeconds: message.seconds, nativePeakKb: message.peakRssKb });
     });
     bridge.invoke('plugin:automation|stream', { channel, bytes: total, chunk }).catch((e) => done({ error: String(e) }));`,
    [mib * 1024 * 1024, chunk],
    600000,
  );
  if (result.error) throw new Error(result.error);
  const after = processes();
  const web = native ? after.filter((p) => p.ppid === native.pid && p.cmdline[0].includes('WebKitWebProcess')) : [];
  const mb = result.received / 1e6;
  console.log(`channel throughput: ${mib} MiB in chunks of ${chunk / 1024} KiB`);
  console.log(`  page side:   ${(mb / result.pageSeconds).toFixed(1)} MB/s (${result.pageSeconds.toFixed(2)} s)`);
  console.log(`  native side: ${(mb / result.nativeSeconds).toFixed(1)} MB/s (${result.nativeSeconds.toFixed(2)} s)`);
  console.log(`  peak memory: application ${(result.nativePeakKb / 1024).toFixed(0)} MiB` +
    (web.length ? `, web process ${(Math.max(...web.map((p) => p.hwmKb)) / 1024).toFixed(0)} MiB` : ', web process not found'));
} finally {
  await app.close();
}
