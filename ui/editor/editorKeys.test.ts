import { describe, expect, it } from 'vitest';
import { editorKeyAction, type EditorKeyAction, type EditorKeyEvent } from './editorKeys';
import { wordEndAfter, wordStartBefore } from './lineMetrics';

function press(key: string, mods: Partial<EditorKeyEvent> = {}): EditorKeyEvent {
  return { key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods };
}

const ctrl = { ctrlKey: true };
const cmd = { metaKey: true };

describe('the editor keyboard table', () => {
  it.each<[string, EditorKeyEvent, EditorKeyAction | null]>([
    ['Ctrl+C copies', press('c', ctrl), { kind: 'copy' }],
    ['Cmd+C copies', press('c', cmd), { kind: 'copy' }],
    [
      'Ctrl+Shift+C (letter as typed upper case) still copies',
      press('C', { ...ctrl, shiftKey: true }),
      { kind: 'copy' },
    ],
    ['Ctrl+S saves', press('s', ctrl), { kind: 'save' }],
    ['Ctrl+Z undoes', press('z', ctrl), { kind: 'undo' }],
    ['Ctrl+Shift+Z redoes', press('Z', { ...ctrl, shiftKey: true }), { kind: 'redo' }],
    ['Ctrl+Y redoes', press('y', ctrl), { kind: 'redo' }],
    ['Ctrl+V pastes', press('v', ctrl), { kind: 'paste' }],
    ['Ctrl+X cuts', press('x', ctrl), { kind: 'cut' }],
    ['Ctrl+A selects all', press('a', ctrl), { kind: 'selectAll' }],
    ['ArrowDown', press('ArrowDown'), { kind: 'move', to: 'lineDown', extend: false }],
    [
      'Shift+ArrowUp extends',
      press('ArrowUp', { shiftKey: true }),
      { kind: 'move', to: 'lineUp', extend: true },
    ],
    [
      'Ctrl+ArrowDown goes to the last line',
      press('ArrowDown', ctrl),
      { kind: 'move', to: 'documentEnd', extend: false },
    ],
    [
      'Cmd+ArrowUp goes to the start',
      press('ArrowUp', cmd),
      { kind: 'move', to: 'documentStart', extend: false },
    ],
    ['ArrowRight', press('ArrowRight'), { kind: 'move', to: 'charRight', extend: false }],
    ['ArrowLeft', press('ArrowLeft'), { kind: 'move', to: 'charLeft', extend: false }],
    [
      'Ctrl+ArrowRight goes to the line end',
      press('ArrowRight', ctrl),
      { kind: 'move', to: 'lineEnd', extend: false },
    ],
    [
      'Ctrl+Shift+ArrowLeft extends to the line start',
      press('ArrowLeft', { ...ctrl, shiftKey: true }),
      { kind: 'move', to: 'lineStart', extend: true },
    ],
    ['PageDown', press('PageDown'), { kind: 'move', to: 'pageDown', extend: false }],
    ['PageUp', press('PageUp'), { kind: 'move', to: 'pageUp', extend: false }],
    ['Home', press('Home'), { kind: 'move', to: 'lineStart', extend: false }],
    ['End', press('End'), { kind: 'move', to: 'lineEnd', extend: false }],
    ['Enter inserts LF', press('Enter'), { kind: 'insert', text: '\n' }],
    ['Backspace', press('Backspace'), { kind: 'deleteBackward' }],
    ['Delete', press('Delete'), { kind: 'deleteForward' }],
    ['Tab', press('Tab'), { kind: 'tab' }],
    ['Escape drops the selection', press('Escape'), { kind: 'dropSelection' }],
    ['a letter is typed', press('q'), { kind: 'insert', text: 'q' }],
    [
      'a shifted letter is typed as it comes',
      press('Q', { shiftKey: true }),
      { kind: 'insert', text: 'Q' },
    ],
    [
      'a character typed with Alt (AltGr) is typed',
      press('€', { altKey: true }),
      { kind: 'insert', text: '€' },
    ],
    ['a space is typed', press(' '), { kind: 'insert', text: ' ' }],
    ['a character outside the BMP is not typed', press('😀'), null],
    ['Ctrl with another letter passes on', press('k', ctrl), null],
    ['function keys pass on', press('F5'), null],
    ['modifier keys alone pass on', press('Shift', { shiftKey: true }), null],
    ['Ctrl+Enter passes on', press('Enter', ctrl), null],
  ])('%s', (_name, event, expected) => {
    expect(editorKeyAction(event, true)).toEqual(expected);
  });

  // On Linux Ctrl+Left/Right went to the line's ends and Ctrl+End did nothing; there the caret
  // keys are the platform's: by word, and Ctrl+Home/End to the document's ends.
  const to = (target: string, extend = false) => ({ kind: 'move', to: target, extend });
  it.each<[string, EditorKeyEvent, unknown, unknown]>([
    // key press, on the Mac, elsewhere
    ['Ctrl+ArrowRight', press('ArrowRight', ctrl), to('lineEnd'), to('wordRight')],
    ['Ctrl+ArrowLeft', press('ArrowLeft', ctrl), to('lineStart'), to('wordLeft')],
    [
      'Ctrl+Shift+ArrowLeft',
      press('ArrowLeft', { ...ctrl, shiftKey: true }),
      to('lineStart', true),
      to('wordLeft', true),
    ],
    ['Ctrl+Home', press('Home', ctrl), null, to('documentStart')],
    ['Ctrl+End', press('End', ctrl), null, to('documentEnd')],
    ['Ctrl+Shift+End', press('End', { ...ctrl, shiftKey: true }), null, to('documentEnd', true)],
    ['Home', press('Home'), to('lineStart'), to('lineStart')],
    ['End', press('End'), to('lineEnd'), to('lineEnd')],
    ['Ctrl+ArrowDown', press('ArrowDown', ctrl), to('documentEnd'), to('documentEnd')],
    ['Ctrl+ArrowUp', press('ArrowUp', ctrl), to('documentStart'), to('documentStart')],
  ])('%s', (_name, event, mac, other) => {
    expect(editorKeyAction(event, true)).toEqual(mac);
    expect(editorKeyAction(event, false)).toEqual(other);
  });
});

describe('moving by word', () => {
  // | marks the caret before and after one Ctrl+Right (the first) or Ctrl+Left (the second).
  it.each([
    ['|foo bar', 'foo| bar'],
    ['foo| bar', 'foo bar|'],
    ['foo|.bar(x)', 'foo.|bar(x)'],
    ['a  |  ', 'a    |'],
    ['x = |foo_bar$1 + 2', 'x = foo_bar$1| + 2'],
    ['tab|\tword', 'tab\tword|'],
  ])('right: %j gives %j', (before, after) => {
    expect(wordEndAfter(before.replace('|', ''), before.indexOf('|'))).toBe(after.indexOf('|'));
  });

  it.each([
    ['foo bar|', 'foo |bar'],
    ['foo |bar', '|foo bar'],
    ['foo.bar|', 'foo.|bar'],
    ['foo.|bar', 'foo|.bar'],
    ['   |x', '|   x'],
  ])('left: %j gives %j', (before, after) => {
    expect(wordStartBefore(before.replace('|', ''), before.indexOf('|'))).toBe(after.indexOf('|'));
  });

  it('leaves the line at its ends', () => {
    expect(wordEndAfter('foo', 3)).toBeNull();
    expect(wordStartBefore('foo', 0)).toBeNull();
    expect(wordEndAfter('', 0)).toBeNull();
  });
});
