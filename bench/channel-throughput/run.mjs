// Channel throughput: bytes sent by the native side through one channel into the page, with
// the peak memory of the application process and of its web process.
//
//   node bench/channel-throughput/run.mjs [MiB=256]
//
// The bytes come from a program in a terminal session switched to raw mode (yes | head), so
// the figure includes the session's reader and its 64 KiB batches.
//
// Needs a built executable (build/pendra); starts Xvfb when there is no display.
import { readdirSync, readFileSync } from 'node:fs';
import { startPendra, streamThroughTerminal } from '../../e2e/harness.mjs';

const mib = Number(process.argv[2] ?? 256);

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
  const result = await streamThroughTerminal(app, mib * 1024 * 1024);
  if (result.error) throw new Error(result.error);
  const after = processes();
  const web = native ? after.filter((p) => p.ppid === native.pid && p.cmdline[0].includes('WebKitWebProcess')) : [];
  const mb = result.received / 1e6;
  const nativePeak = native ? (after.find((p) => p.pid === native.pid)?.hwmKb ?? 0) : 0;
  console.log(`channel throughput: ${mib} MiB from a terminal session, ${result.messages} messages`);
  console.log(`  page side:   ${(mb / result.seconds).toFixed(1)} MB/s (${result.seconds.toFixed(2)} s), misplaced byte: ${result.bad}`);
  console.log(`  peak memory: application ${(nativePeak / 1024).toFixed(0)} MiB` +
    (web.length ? `, web process ${(Math.max(...web.map((p) => p.hwmKb)) / 1024).toFixed(0)} MiB` : ', web process not found'));
} finally {
  await app.close();
}
