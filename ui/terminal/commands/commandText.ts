// What a click on a runnable command types: the command with every control character removed
// (so it cannot carry its own Enter or escape sequences), never followed by a line feed.
import { KeyEncoder } from '../core/KeyEncoder';

// C0 controls, DEL and C1 controls.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/gu;

export function commandForPrompt(command: string): string {
  return command.replace(CONTROL, '');
}

/** The bytes that place the command on the prompt line without running it. */
export function encodeCommandForPrompt(command: string, bracketedPaste: boolean): Uint8Array {
  return KeyEncoder.encodePaste(commandForPrompt(command), bracketedPaste);
}
