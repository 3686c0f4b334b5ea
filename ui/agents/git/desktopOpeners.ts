// Opening things on the desktop: an address in the default browser, a path in the user's
// editor. Both reject with the native command's error text.
import { invoke } from '../../bridge/commands';

export async function openUrl(url: string): Promise<void> {
  await invoke('open_url', { url });
}

export async function openInEditor(path: string): Promise<void> {
  await invoke('open_in_editor', { path });
}
