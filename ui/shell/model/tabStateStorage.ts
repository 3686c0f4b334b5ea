// Keeps the main window's layout in browser storage so it comes back after a restart. Storage is
// shared by every window of the application, so only the window labelled "main" reads or writes
// it; other windows start fresh and their layout ends with them.
import type { LogDiagnostic } from '../../common/diagnostics/logDiagnostic';
import { randomId, type IdMaker } from './ids';
import { decodeTabState, encodeTabState } from './tabStateCodec';
import type { RestoredWindow } from './windowState';
import type { Workspace } from './workspace';

export const tabStateKey = 'pendra-tab-state-v1';

/** Where an unreadable stored layout is kept, so a replacement by the default loses nothing. */
export const rejectedTabStateKey = 'pendra-tab-state-v1-rejected';

/** The part of the web platform's Storage used here. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** Records a note in the window's diagnostics. */
export type ReportDiagnostic = LogDiagnostic;

export const tabStateScope = 'tab-state';

export interface TabStateEnvironment {
  /** The label of the window this interface runs in. */
  readonly windowLabel: string;
  /**
   * Gives the store; a getter because merely touching `window.localStorage` throws where storage
   * is switched off.
   */
  readonly storage: () => KeyValueStore;
  readonly makeId?: IdMaker;
  readonly reportDiagnostic?: ReportDiagnostic;
}

export function isMainWindow(windowLabel: string): boolean {
  return windowLabel === 'main';
}

/**
 * The stored layout of the main window, or undefined to start with the default layout: in other
 * windows, on a first start, and when the stored value cannot be read. An unreadable value is
 * copied to `rejectedTabStateKey` and noted in the diagnostics before the default replaces it.
 */
export function loadTabState(env: TabStateEnvironment): RestoredWindow | undefined {
  if (!isMainWindow(env.windowLabel)) return undefined;
  let text: string | null;
  try {
    text = env.storage().getItem(tabStateKey);
  } catch (error) {
    env.reportDiagnostic?.(
      'warn',
      tabStateScope,
      'Could not read the stored tab layout; starting with the default layout',
      error,
    );
    return undefined;
  }
  if (text === null) return undefined;
  try {
    return decodeTabState(JSON.parse(text) as unknown, env.makeId ?? randomId);
  } catch (error) {
    let keptText = ` (the stored text is kept under ${rejectedTabStateKey})`;
    try {
      env.storage().setItem(rejectedTabStateKey, text);
    } catch {
      keptText = '';
    }
    const cause = error instanceof Error ? error.message : String(error);
    env.reportDiagnostic?.(
      'error',
      tabStateScope,
      `Stored tab layout is unusable and was replaced by the default layout${keptText}: ${cause}`,
    );
    return undefined;
  }
}

/**
 * Writes the layout as one JSON text, in the main window only. A failure (storage full or
 * switched off) is ignored: the next change tries again.
 */
export function saveTabState(
  env: Pick<TabStateEnvironment, 'windowLabel' | 'storage'>,
  workspaces: readonly Workspace[],
  activeWorkspaceId: string,
): void {
  if (!isMainWindow(env.windowLabel)) return;
  try {
    env
      .storage()
      .setItem(tabStateKey, JSON.stringify(encodeTabState(workspaces, activeWorkspaceId)));
  } catch {
    // Nothing to do: the stored copy stays one change behind until a write succeeds.
  }
}
