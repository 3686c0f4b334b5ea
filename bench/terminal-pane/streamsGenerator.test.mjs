// The benchmark looked for the stream generator at one machine's absolute path; it must find
// it beside whichever checkout it runs from.
//   node --test bench/terminal-pane/
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

test('finds the generator beside a checkout wherever the checkout is, or where the environment says', async () => {
  const place = mkdtempSync(join(tmpdir(), 'pendra-bench-'));
  try {
    // A checkout at `place/checkout` with the shared folder beside it.
    const benchFolder = join(place, 'checkout/bench/terminal-pane');
    mkdirSync(benchFolder, { recursive: true });
    copyFileSync(new URL('./streamsGenerator.mjs', import.meta.url), join(benchFolder, 'streamsGenerator.mjs'));
    const generator = join(place, 'shared/bench/terminal-streams-gen.mjs');
    mkdirSync(join(place, 'shared/bench'), { recursive: true });
    writeFileSync(generator, '');
    const { streamsGenerator } = await import(pathToFileURL(join(benchFolder, 'streamsGenerator.mjs')).href);

    assert.equal(streamsGenerator({}), generator);
    const other = join(place, 'other-gen.mjs');
    writeFileSync(other, '');
    assert.equal(streamsGenerator({ PENDRA_STREAMS_GEN: other }), other);
    rmSync(generator);
    assert.throws(() => streamsGenerator({}), /stream generator not found: .*shared\/bench\/terminal-streams-gen\.mjs/);
  } finally {
    rmSync(place, { recursive: true, force: true });
  }
});
