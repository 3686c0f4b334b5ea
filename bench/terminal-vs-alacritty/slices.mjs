// New glyphs at the end of each output: one session writes a different 2 MB slice of the CJK/emoji
// stream after the other (`tail -c +<offset> | head -c 2000000`), so each ends on a screen of
// glyphs the atlas has not drawn yet. Prints each output's time until the prompt is back, the
// glyph atlas's rebuilds and glyph count, and the longest of the last 60 frames.
//
//   node bench/terminal-vs-alacritty/slices.mjs [--runs 8]       (after a build; PENDRA_BIN for another)
//
// It reaches the page through WebDriver (automation mode), as `profile.mjs` does.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import { startPendra } from '../../e2e/harness.mjs';
import { streamsGenerator } from '../terminal-pane/streamsGenerator.mjs';

const ENTER = '\uE007';
const at = process.argv.indexOf('--runs');
const RUNS = at >= 0 ? Math.max(1, Number(process.argv[at + 1]) || 8) : 8;
const SLICE = 2000000;

const folder = mkdtempSync(join(tmpdir(), 'pendra-slices-'));
spawnSync('node', [streamsGenerator(), '--out', folder, '--mib', '32', '--cases', 'd'], { stdio: 'ignore' });
const file = join(folder, 'd-unicode.bin');
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`load average at the start: ${load()}`);
const app = await startPendra();
try {
  const keys = (actions) => app.call('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
  const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
  const atPrompt = () => app.execute('return Boolean(window.__pendraTest?.isAtPrompt());');
  const stats = () => app.execute('return window.__pendraStats?.() ?? null;');
  await app.waitFor(atPrompt, 'the first prompt', 30000);
  for (let run = 1; run <= RUNS; run++) {
    const started = Date.now();
    await type(`tail -c +${run * 3000000} ${file} | head -c ${SLICE}${ENTER}`);
    await app.waitFor(async () => !(await atPrompt()), 'the output to start', 30000);
    await app.waitFor(atPrompt, 'the prompt after it', 600000);
    const seconds = (Date.now() - started) / 1000;
    // The frames after the flood, its last glyphs drawn, before the figures are read.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const s = await stats();
    console.log(
      `slice ${run}: ${seconds.toFixed(2)} s; atlas ${s.atlas.glyphCount} glyphs, ${s.atlas.evictionCount} rebuilds` +
        `${s.atlas.atlasExhausted ? ', exhausted' : ''}; longest of the last 60 frames ${s.frameTiming.maxMs} ms`,
    );
  }
} finally {
  await app.close();
  rmSync(folder, { recursive: true, force: true });
}
console.log(`load average at the end: ${load()}`);
