// What the assistant hands to a terminal. Model output is outside input: a control character in
// it could move the cursor, end a bracketed paste or send Enter, so every C0 control except tab
// and line feed, DEL and the C1 controls are taken out, and trailing line breaks are dropped so
// that a paste never runs a command by itself. The pane's paste adds the bracketed-paste marks
// when the program in it has asked for them.

// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

export function terminalPasteText(text: string): string {
  return text.replace(/\r\n?/g, '\n').replace(CONTROLS, '').replace(/\s+$/, '');
}

/** A paste of more than one line asks first: without bracketed paste each line would run. */
export function needsPasteConfirmation(cleaned: string): boolean {
  return cleaned.includes('\n');
}

/** The code-block languages that are shell input. */
const SHELL_LANGUAGES = new Set(['', 'bash', 'sh', 'zsh', 'fish', 'shell', 'console']);

export function isShellLanguage(language: string): boolean {
  return SHELL_LANGUAGES.has(language.trim().toLowerCase());
}

/** A suggested command as typed at the prompt: one line, no controls (tab kept), never Enter. */
export function promptLineText(command: string): string {
  return terminalPasteText(command).replace(/\n/g, '');
}
