// Opening things on the desktop: an address in the default browser, a path in the user's
// editor. Both reject with the native command's error text.
import { invoke } from '../../bridge/commands';

export async function openUrl(url: string): Promise<void> {
  await invoke('open_url', { url });
}

/** Resolves with the name of the program that opened the path. */
export function openInEditor(path: string): Promise<string> {
  return invoke('open_in_editor', { path });
}
