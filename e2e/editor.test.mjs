// The editor's document commands through the real page and shell: edits sent without waiting
// land in the order sent, the caret after Enter at the end of a file is addressable, and a
// save restores the file's line endings.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startPendra } from './harness.mjs';

let app;
before(async () => {
  app = await startPendra();
});
after(async () => {
  await app?.close();
});

test('10,000 edits sent without waiting land in order, and the save keeps CR LF', async () => {
  const path = join(app.home, 'typed.ts');
  writeFileSync(path, 'const a = 1;\r\n');
  const opened = await app.invoke('editor_open', { path });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  assert.equal(opened.value.lineEnding, 'crlf');
  const id = opened.value.id;

  const result = await app.executeAsync(
    `const [id, count, done] = arguments;
     const bridge = window.__PENDRA__;
     const sent = [];
     let expected = '';
     for (let i = 0; i < count; i++) {
       const c = String.fromCharCode(97 + (i % 26));
       expected += c;
       sent.push(bridge.invoke('editor_apply', {
         id, edit: { startLine: 0, startCh: i, endLine: 0, endCh: i, text: c } }));
     }
     Promise.all(sent).then(async (answers) => {
       const inOrder = answers.every((a, i) => a.revision === i + 1 && a.ch === i + 1);
       const text = await bridge.invoke('editor_text_range',
         { id, startLine: 0, startCh: 0, endLine: 0, endCh: count });
       done({ inOrder, same: text === expected, expected });
     }, (error) => done({ error: String(error) }));`,
    [id, 10000],
  );
  assert.equal(result.error, undefined);
  assert.equal(result.inOrder, true);
  assert.equal(result.same, true);

  const saved = await app.invoke('editor_save', { id });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  assert.equal(saved.value.dirty, false);
  assert.equal(readFileSync(path, 'utf8'), `${result.expected}const a = 1;\r\n`);
  assert.deepEqual(await app.invoke('editor_close', { id }), { ok: true, value: null });
});

test('typing a, Enter, b at the end of a file gives a, LF, b', async () => {
  const path = join(app.home, 'enter.txt');
  writeFileSync(path, '');
  const { value: info } = await app.invoke('editor_open', { path });
  let caret = { line: 0, ch: 0 };
  for (const text of ['a', '\n', 'b']) {
    const answer = await app.invoke('editor_apply', {
      id: info.id,
      edit: { startLine: caret.line, startCh: caret.ch, endLine: caret.line, endCh: caret.ch, text },
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    caret = answer.value;
  }
  assert.deepEqual({ line: caret.line, ch: caret.ch }, { line: 1, ch: 1 });
  const text = await app.invoke('editor_text_range', { id: info.id, startLine: 0, startCh: 0, endLine: 9, endCh: 9 });
  assert.equal(text.value, 'a\nb');
  const view = await app.invoke('editor_viewport', { id: info.id, top: 0, count: 10 });
  assert.deepEqual(view.value.lines, [
    { text: 'a', runs: [] },
    { text: 'b', runs: [] },
  ]);
});
