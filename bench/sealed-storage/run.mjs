// Sealing and opening 1 MiB in the page of the real application (WebKitGTK's Web Crypto, the
// page's own sealForStorage and openFromStorage, base64 included), beside the cipher alone,
// then the native figures of sealed_storage_bench for comparison. MB/s of the text's size.
//
//   node bench/sealed-storage/run.mjs [MiB=1] [rounds=50]
//
// Needs a built executable (build/pendra) and gnome-keyring; starts Xvfb when there is no display.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { startPendra } from '../../e2e/harness.mjs';

const mib = Number(process.argv[2] ?? 1);
const rounds = Number(process.argv[3] ?? 50);

const app = await startPendra({ keyring: true, page: 'pendra://app/index.html#secrets-test' });
try {
  await app.waitFor(() => app.execute('return Boolean(window.__pendraSecrets);'), 'the secrets test page');
  const result = await app.executeAsync(
    `const [bytes, rounds, done] = arguments;
     (async () => {
       const hooks = window.__pendraSecrets;
       const text = 'abcdefghijklmnopqrstuvwxyz'.repeat(Math.ceil(bytes / 26)).slice(0, bytes);
       const plain = new TextEncoder().encode(text);
       const key = await crypto.subtle.importKey('raw', crypto.getRandomValues(new Uint8Array(32)),
         { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
       // The page's clock is coarse (a millisecond in WebKitGTK), so each figure is the time of
       // all rounds together.
       const times = {};
       const time = async (what, body) => {
         const t = performance.now();
         for (let i = 0; i < rounds; i++) await body(i);
         times[what] = (performance.now() - t) / rounds;
       };
       await hooks.openFromStorage(await hooks.sealForStorage('warm up'));
       const stored = [];
       await time('seal', async (i) => { stored[i] = await hooks.sealForStorage(text); });
       await time('open', async (i) => {
         if ((await hooks.openFromStorage(stored[i])) !== text) throw new Error('round ' + i + ' did not give the text back');
       });
       const iv = crypto.getRandomValues(new Uint8Array(12));
       const sealed = [];
       await time('encrypt', async (i) => { sealed[i] = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain); });
       await time('decrypt', async (i) => { await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, sealed[i]); });
       return times;
     })().then(done, (e) => done({ error: String(e?.message ?? e) }));`,
    [mib * 1024 * 1024, rounds],
    600000,
  );
  if (result.error) throw new Error(result.error);
  const megabytes = (mib * 1024 * 1024) / 1e6;
  const line = (what, ms) =>
    console.log(`  ${what.padEnd(30)} ${(megabytes / (ms / 1000)).toFixed(1).padStart(8)} MB/s, ${ms.toFixed(2)} ms per call`);
  console.log(`sealed storage, page (WebKitGTK): ${mib} MiB, ${rounds} rounds`);
  line('sealForStorage (with base64)', result.seal);
  line('openFromStorage (with base64)', result.open);
  line('Web Crypto encrypt alone', result.encrypt);
  line('Web Crypto decrypt alone', result.decrypt);
} finally {
  await app.close();
}

const native = new URL('../../build/bench/sealed-storage/sealed_storage_bench', import.meta.url).pathname;
if (existsSync(native)) process.stdout.write(execFileSync(native, [String(mib)]).toString());
else console.log('(build sealed_storage_bench for the native figures)');
