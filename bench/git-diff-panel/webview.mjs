// The diff tab in the real webview (WebKitGTK under Xvfb, through the end-to-end harness) on
// the 5,000-file, 200,000-line diff: the page's parse time, and the time from handing the text
// to the tab until its first paint (file list and the first file's lines). Then the same through
// the real worktree diff command on that repository, which caps its answer at 256 KiB.
//
//   node bench/git-diff-panel/webview.mjs          (from the repository root, after a build)
import { startPendra } from '../../e2e/harness.mjs';
import { makeBigDiff } from './bigDiff.mjs';

const ROUNDS = 5;
const CHUNK = 1 << 20; // characters per WebDriver call while handing the text over

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${sorted[sorted.length >> 1].toFixed(1)} ms, best ${sorted[0].toFixed(1)} ms, worst ${sorted.at(-1).toFixed(1)} ms`;
};

const { folder, text, remove } = makeBigDiff();
const params = new URLSearchParams({ worktree: folder, repo: folder, branch: 'main' });
const app = await startPendra({ page: `pendra://app/index.html#git-test?${params}` });
try {
  await app.waitFor(() => app.execute('return Boolean(window.__pendraGitTest);'), 'the git test page');
  // The page's own diff tab has loaded (through the command) before anything is timed.
  await app.waitFor(
    () => app.execute(`return Boolean(document.querySelector('[data-slot="diff-viewer"]'));`),
    'the first diff',
    60000,
  );
  await app.execute('window.__benchChunks = [];');
  for (let at = 0; at < text.length; at += CHUNK) {
    await app.execute('window.__benchChunks.push(arguments[0]);', [text.slice(at, at + CHUNK)]);
  }
  await app.execute('window.__benchText = window.__benchChunks.join(""); delete window.__benchChunks;');

  const parse = [];
  let files = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const result = await app.execute('return window.__pendraGitTest.parse(window.__benchText);');
    parse.push(result.ms);
    files = result.files;
  }
  const paint = [];
  for (let round = 0; round < ROUNDS; round++) {
    paint.push(
      await app.executeAsync(
        'const done = arguments[0]; window.__pendraGitTest.showDiff(window.__benchText).then(done);',
      ),
    );
  }
  const shown = await app.execute(
    `return document.querySelector('[data-slot="diff-file-count"]').textContent;`,
  );

  const command = [];
  const commandPaint = [];
  let bytes = 0;
  let commandFiles = '';
  for (let round = 0; round < ROUNDS; round++) {
    const result = await app.executeAsync(
      `const [worktreePath, done] = arguments;
       const start = performance.now();
       window.__PENDRA__.invoke('git_worktree_diff', { worktreePath, base: 'HEAD', host: null }).then(async (diff) => {
         const loaded = performance.now() - start;
         const painted = await window.__pendraGitTest.showDiff(diff);
         done({ loaded, painted, bytes: new TextEncoder().encode(diff).length,
           files: document.querySelector('[data-slot="diff-file-count"]').textContent });
       }, (error) => done({ error: String(error) }));`,
      [folder],
    );
    if (result.error) throw new Error(result.error);
    command.push(result.loaded);
    commandPaint.push(result.painted);
    bytes = result.bytes;
    commandFiles = result.files;
  }

  console.log(`diff: ${files} files (the tab shows "${shown}"), ${(text.length / (1 << 20)).toFixed(1)} MiB of text`);
  console.log(`parse in the page: ${stats(parse)} (${ROUNDS} rounds)`);
  console.log(`text handed to the diff tab -> first paint (parse included): ${stats(paint)}`);
  console.log(
    `through git_worktree_diff: the command answers ${(bytes / 1024).toFixed(0)} KiB (${commandFiles}) in ${stats(command)}; then first paint in ${stats(commandPaint)}`,
  );
} finally {
  await app.close();
  remove();
}
