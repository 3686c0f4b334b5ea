// Saving a pasted or dropped image: the raw-bytes body of save_pasted_image from the page, a
// whole drop on the terminal pane until its path is typed, and the JSON list form for scale.
//
//   node bench/pasted-image/run.mjs [MiB=20] [list MiB=2]
//
// Needs a built executable (build/pendra); starts Xvfb when there is no display.
import { rmSync } from 'node:fs';
import { startPendra } from '../../e2e/harness.mjs';

const mib = Number(process.argv[2] ?? 20);
const listMib = Number(process.argv[3] ?? 2);

const app = await startPendra();
const saved = [];
try {
  await app.waitFor(
    () => app.execute('return Boolean(window.__pendraTest && window.__pendraTest.isAtPrompt());'),
    'the first prompt',
    30000,
  );
  // Raw body: what the pane sends (extension, NUL, bytes), timed from reading the file.
  const raw = await app.executeAsync(
    `const [size, done] = arguments;
     const bytes = new Uint8Array(size);
     for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
     const file = new File([bytes], 'big.png', { type: 'image/png' });
     const started = performance.now();
     file.arrayBuffer().then((buffer) => {
       const body = new Uint8Array(4 + buffer.byteLength);
       body.set([112, 110, 103, 0]);
       body.set(new Uint8Array(buffer), 4);
       return window.__PENDRA__.invoke('save_pasted_image', body);
     }).then((path) => done({ path, seconds: (performance.now() - started) / 1000 }), (e) => done({ error: String(e) }));`,
    [mib * 1024 * 1024],
    600000,
  );
  if (raw.error) throw new Error(raw.error);
  saved.push(raw.path);

  // A drop on the pane: from the drop event until the saved path stands on the prompt line.
  const drop = await app.executeAsync(
    `const [size, done] = arguments;
     const bytes = new Uint8Array(size);
     for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
     const data = new DataTransfer();
     data.items.add(new File([bytes], 'drop.png', { type: 'image/png' }));
     const pane = document.querySelector('[data-testid=terminal-pane]');
     const started = performance.now();
     pane.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
     const poll = () => {
       const lines = window.__pendraTest.screenLines();
       const line = lines[window.__pendraTest.cursor().row] || '';
       const at = line.indexOf('/');
       if (/pendra-pastes\\/paste-.*\\.png$/.test(line)) done({ path: line.slice(at), seconds: (performance.now() - started) / 1000 });
       else if (performance.now() - started > 60000) done({ error: 'no path typed' });
       else requestAnimationFrame(poll);
     };
     poll();`,
    [mib * 1024 * 1024],
    600000,
  );
  if (drop.error) throw new Error(drop.error);
  saved.push(drop.path);

  const list = await app.executeAsync(
    `const [size, done] = arguments;
     const bytes = new Uint8Array(size).fill(7);
     const started = performance.now();
     window.__PENDRA__.invoke('save_pasted_image', { data: Array.from(bytes), extension: 'png' })
       .then((path) => done({ path, seconds: (performance.now() - started) / 1000 }), (e) => done({ error: String(e) }));`,
    [listMib * 1024 * 1024],
    600000,
  );
  if (list.error) throw new Error(list.error);
  saved.push(list.path);

  const rate = (m, s) => `${(m / s).toFixed(1)} MiB/s`;
  console.log(`pasted image: ${mib} MiB (goal: under 2 s)`);
  console.log(`  raw body, file read to saved:   ${raw.seconds.toFixed(2)} s (${rate(mib, raw.seconds)})`);
  console.log(`  drop on the pane to typed path: ${drop.seconds.toFixed(2)} s (${rate(mib, drop.seconds)})`);
  console.log(`  JSON list form, ${listMib} MiB:       ${list.seconds.toFixed(2)} s (${rate(listMib, list.seconds)})`);
} finally {
  for (const path of saved) rmSync(path, { force: true });
  await app.close();
}
