// Writes app/secrets/testdata/envelopes.json: texts sealed under one key by Web Crypto (as the
// page seals its storage) and by the native envelope_tool, so each side's tests open the
// other side's envelopes. Run from the repository root after a build:
//
//   node ui/settings/tools/makeEnvelopeFixture.mjs
import { Buffer } from 'node:buffer';
import { execFileSync } from 'node:child_process';
import { webcrypto as crypto } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { TextEncoder } from 'node:util';

const plains = ['', 'sk-ant-api03-fixture-key', '€ and 日本語', '[{"command":"ls -la"}]'];
const key = crypto.getRandomValues(new Uint8Array(32));
const keyText = Buffer.from(key).toString('base64');
const cryptoKey = await crypto.subtle.importKey('raw', key, { name: 'AES-GCM' }, false, [
  'encrypt',
]);

async function sealWithWebCrypto(text) {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt(
      { name: 'AES-GCM', iv, tagLength: 128 },
      cryptoKey,
      new TextEncoder().encode(text),
    ),
  );
  return Buffer.concat([Buffer.from('PDE1'), iv, sealed]).toString('base64');
}

const fixture = {
  key: keyText,
  webcrypto: await Promise.all(
    plains.map(async (plain) => ({ plain, sealed: await sealWithWebCrypto(plain) })),
  ),
  native: plains.map((plain) => ({
    plain,
    sealed: execFileSync('build/envelope_tool', ['seal', keyText], { input: plain }).toString(),
  })),
};
writeFileSync('app/secrets/testdata/envelopes.json', JSON.stringify(fixture, null, 2) + '\n');
