// The editor pane's keyboard table: which key press does what. Cmd or Ctrl is the command
// modifier; letters with it compare case-insensitively. Keys without a row pass on to the
// rest of the interface. The caret keys follow the platform: on the Mac the modifier with an
// arrow goes to the line's or the document's ends; elsewhere Ctrl+Left/Right go by word and
// Ctrl+Home/End to the document's ends, as the platform's other editors and text fields do.
import { IS_MAC_PLATFORM } from '../common/keybindings/keybindings';

export interface EditorKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export type EditorKeyAction =
  | { kind: 'copy' }
  | { kind: 'cut' }
  | { kind: 'paste' }
  | { kind: 'save' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'selectAll' }
  | { kind: 'move'; to: MoveTarget; extend: boolean }
  | { kind: 'insert'; text: string }
  | { kind: 'tab' }
  | { kind: 'deleteBackward' }
  | { kind: 'deleteForward' }
  | { kind: 'dropSelection' };

export type MoveTarget =
  | 'lineDown'
  | 'lineUp'
  | 'documentEnd'
  | 'documentStart'
  | 'charRight'
  | 'charLeft'
  | 'lineEnd'
  | 'lineStart'
  | 'wordRight'
  | 'wordLeft'
  | 'pageDown'
  | 'pageUp';

interface Row {
  key: string;
  modifier: boolean;
  /** Only when Shift is held (true), only when it is not (false), or either (undefined). */
  shift?: boolean;
  /** Only on the Mac (true), only elsewhere (false), or on both (undefined). */
  mac?: boolean;
  action: EditorKeyAction | ((extend: boolean) => EditorKeyAction);
}

const move =
  (to: MoveTarget) =>
  (extend: boolean): EditorKeyAction => ({ kind: 'move', to, extend });

/** Rows are tried in order; the first that matches acts. */
export const EDITOR_KEY_TABLE: readonly Row[] = [
  { key: 'c', modifier: true, action: { kind: 'copy' } },
  { key: 's', modifier: true, action: { kind: 'save' } },
  { key: 'z', modifier: true, shift: true, action: { kind: 'redo' } },
  { key: 'z', modifier: true, action: { kind: 'undo' } },
  { key: 'y', modifier: true, action: { kind: 'redo' } },
  { key: 'v', modifier: true, action: { kind: 'paste' } },
  { key: 'x', modifier: true, action: { kind: 'cut' } },
  { key: 'a', modifier: true, action: { kind: 'selectAll' } },
  { key: 'ArrowDown', modifier: true, action: move('documentEnd') },
  { key: 'ArrowUp', modifier: true, action: move('documentStart') },
  { key: 'ArrowRight', modifier: true, mac: true, action: move('lineEnd') },
  { key: 'ArrowLeft', modifier: true, mac: true, action: move('lineStart') },
  { key: 'ArrowRight', modifier: true, mac: false, action: move('wordRight') },
  { key: 'ArrowLeft', modifier: true, mac: false, action: move('wordLeft') },
  { key: 'Home', modifier: true, mac: false, action: move('documentStart') },
  { key: 'End', modifier: true, mac: false, action: move('documentEnd') },
  { key: 'ArrowDown', modifier: false, action: move('lineDown') },
  { key: 'ArrowUp', modifier: false, action: move('lineUp') },
  { key: 'ArrowRight', modifier: false, action: move('charRight') },
  { key: 'ArrowLeft', modifier: false, action: move('charLeft') },
  { key: 'PageDown', modifier: false, action: move('pageDown') },
  { key: 'PageUp', modifier: false, action: move('pageUp') },
  { key: 'Home', modifier: false, action: move('lineStart') },
  { key: 'End', modifier: false, action: move('lineEnd') },
  { key: 'Enter', modifier: false, action: { kind: 'insert', text: '\n' } },
  { key: 'Backspace', modifier: false, action: { kind: 'deleteBackward' } },
  { key: 'Delete', modifier: false, action: { kind: 'deleteForward' } },
  { key: 'Tab', modifier: false, action: { kind: 'tab' } },
  { key: 'Escape', modifier: false, action: { kind: 'dropSelection' } },
];

/** One character of the Basic Multilingual Plane (a character outside it is not typed). */
function isTypedCharacter(key: string): boolean {
  if (key.length !== 1) return false;
  const unit = key.charCodeAt(0);
  return unit >= 0x20 && unit !== 0x7f && (unit < 0xd800 || unit > 0xdfff);
}

/** What a key press does in the editor, or null when it passes on. */
export function editorKeyAction(
  event: EditorKeyEvent,
  mac: boolean = IS_MAC_PLATFORM,
): EditorKeyAction | null {
  const modifier = event.ctrlKey || event.metaKey;
  for (const row of EDITOR_KEY_TABLE) {
    if (row.modifier !== modifier) continue;
    if (row.mac !== undefined && row.mac !== mac) continue;
    const matches =
      row.key.length === 1 ? event.key.toLowerCase() === row.key : event.key === row.key;
    if (!matches) continue;
    if (row.shift !== undefined && row.shift !== event.shiftKey) continue;
    return typeof row.action === 'function' ? row.action(event.shiftKey) : row.action;
  }
  if (!modifier && isTypedCharacter(event.key)) return { kind: 'insert', text: event.key };
  return null;
}
