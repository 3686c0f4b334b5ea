// The system clipboard for the editor pane. Copying reuses the terminal pane's writer; reading
// asks the editing command first (its paste event arrives synchronously, so the text lands in
// key order), then the asynchronous clipboard interface, and says when neither gives text.

import { writeClipboardText } from '../terminal/pane/clipboard';
import type { EditorClipboard } from './EditorController';

export const pageClipboard: EditorClipboard = {
  writeText: writeClipboardText,
  requestText(onText, onFail) {
    let delivered = false;
    const onPaste = (event: ClipboardEvent) => {
      delivered = true;
      event.preventDefault();
      event.stopImmediatePropagation();
      onText(event.clipboardData?.getData('text/plain') ?? '');
    };
    document.addEventListener('paste', onPaste, { capture: true });
    try {
      document.execCommand('paste');
    } catch {
      // Refused: the asynchronous interface is asked below.
    } finally {
      document.removeEventListener('paste', onPaste, { capture: true });
    }
    if (delivered) return;
    if (!navigator.clipboard?.readText) {
      onFail();
      return;
    }
    navigator.clipboard.readText().then(
      (text) => onText(text),
      () => onFail(),
    );
  },
};
