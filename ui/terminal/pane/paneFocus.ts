// When the active terminal pane takes the keyboard focus back. A press or a refocus must not
// steal the focus from a control the user is working with: a field, a button, a dialog, the
// AI panel.

const DIALOG = '[role="dialog"], [role="alertdialog"]';
const TYPING = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';
const CONTROL = `${TYPING}, button, a, [role="button"], [role="slider"], [data-ai-panel]`;

function inside(element: Element, selector: string): boolean {
  return element.closest(selector) !== null;
}

/** A press at the document on this target brings the focus back to the terminal. */
export function pressRefocusesTerminal(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return true;
  if (target.tagName === 'CANVAS') return false;
  return !inside(target, DIALOG) && !inside(target, CONTROL);
}

/** The terminal may take the focus now: nothing else the user types into holds it. */
export function mayRefocusTerminal(doc: Document, input: Element): boolean {
  if (!doc.hasFocus()) return false;
  const active = doc.activeElement;
  if (active === null || active === doc.body || active === doc.documentElement) return true;
  if (active === input) return false;
  return !inside(active, DIALOG) && !active.matches(TYPING);
}
