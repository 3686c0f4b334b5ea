// Paths a remote viewer drops on a tab, typed into that tab's active shell.
import { quotePathForShell } from '../../terminal/paste/pasteRules';

export interface RemotePaste {
  readonly tabId: string;
  readonly text: string;
}

/**
 * The text to paste for a `pendra-remote-paste-paths` message, or undefined when the message has
 * no tab or no list of paths, or no path is left once empty and non-text entries are dropped.
 */
export function remotePasteText(message: unknown): RemotePaste | undefined {
  if (typeof message !== 'object' || message === null) return undefined;
  const { tabId, paths } = message as Record<string, unknown>;
  if (typeof tabId !== 'string' || !Array.isArray(paths)) return undefined;
  const kept = paths.filter((p): p is string => typeof p === 'string' && p !== '');
  if (kept.length === 0) return undefined;
  return { tabId, text: `${kept.map(quotePathForShell).join(' ')} ` };
}
