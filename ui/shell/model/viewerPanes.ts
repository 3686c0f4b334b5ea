// The list of the active tab's panes that a remote viewer in pane mode sees: each pane's place in
// percent of the pane area, its grid size and kind. A pane's position in the list is its pane
// index, the one byte that tags its output on the way to the viewer, so the list holds at most
// 255 entries (indices 0..254).
import { MAX_PANE_INDEX } from '../../common/lib/framePaneOutput';
import { paneDisplayTitle, paneKind } from './pane';
import { layoutPaneTree } from './paneLayout';
import type { Tab } from './tab';

export const viewerPaneChannels = {
  panes: 'pendra-remote-panes',
  panesRequest: 'pendra-remote-panes-request',
  paneMode: 'pendra-remote-pane-mode',
  paneAction: 'pendra-remote-pane-action',
} as const;

export interface ViewerPane {
  readonly id: string;
  readonly index: number;
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
  readonly rows: number;
  readonly cols: number;
  readonly kind: 'tree' | 'editor' | 'terminal';
  readonly title: string;
}

const DEFAULT_ROWS = 24;
const DEFAULT_COLS = 80;

const gridCount = (value: number | undefined, fallback: number) =>
  value === undefined
    ? fallback
    : Number.isFinite(value) && value > 0
      ? Math.max(1, Math.floor(value))
      : 1;

/** The active tab's leaves in layout order; the grid size of a terminal pane comes from `sizeOf`. */
export function viewerPaneList(
  tab: Tab,
  sizeOf: (paneId: string) => { rows: number; cols: number } | undefined,
): ViewerPane[] {
  const list: ViewerPane[] = [];
  for (const entry of layoutPaneTree(tab.paneTree)) {
    if (entry.kind !== 'leaf') continue;
    if (list.length > MAX_PANE_INDEX) break;
    const kind = paneKind(entry.pane);
    const size = kind === 'terminal' ? sizeOf(entry.pane.id) : undefined;
    list.push({
      id: entry.pane.id,
      index: list.length,
      ...entry.rect,
      rows: gridCount(size?.rows, DEFAULT_ROWS),
      cols: gridCount(size?.cols, DEFAULT_COLS),
      kind: kind === 'file-tree' ? 'tree' : kind === 'editor' ? 'editor' : 'terminal',
      title: paneDisplayTitle(entry.pane),
    });
  }
  return list;
}

export function samePaneList(a: readonly ViewerPane[], b: readonly ViewerPane[]): boolean {
  return (
    a.length === b.length &&
    a.every((pane, i) => {
      const other = b[i] as ViewerPane;
      return (
        pane.id === other.id &&
        pane.index === other.index &&
        pane.left === other.left &&
        pane.top === other.top &&
        pane.width === other.width &&
        pane.height === other.height &&
        pane.rows === other.rows &&
        pane.cols === other.cols &&
        pane.kind === other.kind &&
        pane.title === other.title
      );
    })
  );
}

/**
 * Pane mode in a window: on at the viewer's request, off when the hosting session ends. `publish`
 * answers the message to post, or null when nothing is to be sent.
 */
export class ViewerPaneMode {
  private on = false;
  private last: ViewerPane[] = [];
  indexOf = new Map<string, number>();

  get enabled(): boolean {
    return this.on;
  }

  /** A request from the viewer: pane mode on and the list sent afresh. */
  request(): void {
    this.on = true;
    this.last = [];
  }

  /** {enabled: false} turns pane mode off; anything else changes nothing. */
  setMode(message: unknown): boolean {
    if (typeof message !== 'object' || message === null) return false;
    if ((message as { enabled?: unknown }).enabled !== false) return false;
    this.on = false;
    this.last = [];
    this.indexOf = new Map();
    return true;
  }

  publish(
    tab: Tab | undefined,
    sizeOf: (paneId: string) => { rows: number; cols: number } | undefined,
  ): { type: 'panes'; panes: ViewerPane[]; activePaneId: string | null } | null {
    if (!this.on || tab === undefined || tab.kind === 'orchestration') return null;
    const panes = viewerPaneList(tab, sizeOf);
    if (samePaneList(panes, this.last)) return null;
    this.last = panes;
    this.indexOf = new Map(panes.map((pane) => [pane.id, pane.index]));
    return { type: 'panes', panes, activePaneId: tab.activePaneId ?? null };
  }
}
