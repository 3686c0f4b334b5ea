// The system clipboard from the pane. The webview lets the page's scripts use the clipboard
// (the native side turns that on), so copying and pasting work from a key press: the
// asynchronous clipboard interface first, the editing commands when it is missing or refuses.

/** Puts text on the clipboard; failures are ignored, as nothing useful can be done about them. */
export function writeClipboardText(text: string): void {
  const fallback = () => {
    const onCopy = (event: ClipboardEvent) => {
      event.clipboardData?.setData('text/plain', text);
      event.preventDefault();
    };
    document.addEventListener('copy', onCopy, { once: true, capture: true });
    try {
      document.execCommand('copy');
    } catch {
      // Nothing to do: the clipboard stays as it was.
    } finally {
      document.removeEventListener('copy', onCopy, { capture: true });
    }
  };
  if (navigator.clipboard?.writeText) navigator.clipboard.writeText(text).catch(fallback);
  else fallback();
}

/**
 * Asks for the clipboard's text. The paste command delivers it as a paste event to the focused
 * element (the pane's input handles that); when the command is refused the asynchronous
 * clipboard interface is asked and `onText` gets the text. Failures are ignored.
 */
export function requestClipboardPaste(onText: (text: string) => void): void {
  let pasted = false;
  try {
    pasted = document.execCommand('paste');
  } catch {
    pasted = false;
  }
  if (pasted || !navigator.clipboard?.readText) return;
  navigator.clipboard.readText().then(
    (text) => onText(text),
    () => {},
  );
}
