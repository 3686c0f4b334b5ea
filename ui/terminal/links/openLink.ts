// Opening a link outside the program: only web and file links, after the user agreed. File
// links always ask, since opening a local file may run whatever handles it; web links ask
// until the user ticks "Don't show this again".
export const SKIP_WARNING_KEY = 'pendra-skip-external-link-warning-v1';

export interface LinkOpener {
  /** Shows the warning for the target and resolves with the choice. */
  confirm(target: string): Promise<{ open: boolean; dontAskAgain: boolean }>;
  openUrl(url: string): Promise<unknown>;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  logError(message: string, error: unknown): void;
}

export function skipWarningSet(storage: LinkOpener['storage']): boolean {
  try {
    return storage?.getItem(SKIP_WARNING_KEY) === '1';
  } catch {
    return false;
  }
}

export async function openLink(target: string, opener: LinkOpener): Promise<boolean> {
  const lower = target.toLowerCase();
  const isFile = lower.startsWith('file://');
  if (!isFile && !lower.startsWith('http://') && !lower.startsWith('https://')) return false;
  if (isFile || !skipWarningSet(opener.storage)) {
    const choice = await opener.confirm(target);
    if (!choice.open) return false;
    if (choice.dontAskAgain) {
      try {
        opener.storage?.setItem(SKIP_WARNING_KEY, '1');
      } catch {
        // The warning simply shows again next time.
      }
    }
  }
  try {
    await opener.openUrl(target);
    return true;
  } catch (error) {
    opener.logError('Failed to open URL:', error);
    return false;
  }
}
