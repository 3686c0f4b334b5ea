// Caches of what the pane found in the visible rows: runnable commands and markdown rows.
// Both compare row texts first and rerun their detector only when a visible row changed,
// since the pane asks on every frame.

/** A runnable command found in a row: offsets into the row's text (columns for narrow text). */
export interface CommandRegion {
  start: number;
  end: number;
  command: string;
}

/** What a markdown classifier says about a row; the classifier may add fields of its own. */
export interface MarkdownRow {
  kind: string;
  text: string;
  lang?: string;
  [key: string]: unknown;
}

/** One visible row for the command scan. */
export interface ScanRow {
  /** Row text, trimmed at the end unless the next row continues it. */
  text: string;
  /** The row continues the row above it after an automatic wrap. */
  wrapped: boolean;
}

export type CommandDetector = (lineText: string) => readonly CommandRegion[];
export type MarkdownClassifier = (
  rowTexts: readonly string[],
) => readonly (MarkdownRow | null | undefined)[];

export class RegionCaches {
  commandRowText = new Map<number, string>();
  commandRegionsByRow = new Map<number, CommandRegion[]>();
  markdownRowText = new Map<number, string>();
  markdownByRow = new Map<number, MarkdownRow>();

  scanCommands(rows: readonly ScanRow[], detect: CommandDetector): boolean {
    let changed = false;
    rows.forEach((row, index) => {
      if (this.commandRowText.get(index) !== row.text) {
        this.commandRowText.set(index, row.text);
        changed = true;
      }
    });
    for (const key of [...this.commandRowText.keys()]) {
      if (key >= rows.length) {
        this.commandRowText.delete(key);
        changed = true;
      }
    }
    if (!changed) return false;

    const next = new Map<number, CommandRegion[]>();
    for (const line of logicalLines(rows)) {
      const text = line.parts.map((p) => p.text).join('');
      if (text.trimEnd() === '') continue;
      for (const match of detect(text)) {
        for (const part of line.parts) {
          const start = Math.max(match.start, part.start);
          const end = Math.min(match.end, part.start + part.text.length);
          if (start >= end) continue;
          const list = next.get(part.row) ?? [];
          list.push({ start: start - part.start, end: end - part.start, command: match.command });
          next.set(part.row, list);
        }
      }
    }
    if (sameRegions(this.commandRegionsByRow, next)) return false;
    this.commandRegionsByRow = next;
    return true;
  }

  getCommandAt(row: number, col: number): CommandRegion | null {
    return this.commandRegionsByRow.get(row)?.find((r) => r.start <= col && col < r.end) ?? null;
  }

  getCommandRegionsForRow(row: number): CommandRegion[] {
    return this.commandRegionsByRow.get(row) ?? [];
  }

  clearCommandRegions(): void {
    this.commandRowText.clear();
    this.commandRegionsByRow.clear();
  }

  /** `rowTexts[i]` is visible row i - extraTop (negative keys are rows above the view). */
  scanMarkdown(
    rowTexts: readonly string[],
    extraTop: number,
    classify: MarkdownClassifier,
  ): boolean {
    let changed = false;
    const low = -extraTop;
    const high = rowTexts.length - extraTop - 1;
    for (const cache of [this.markdownRowText, this.markdownByRow] as Map<number, unknown>[]) {
      for (const key of [...cache.keys()]) {
        if (key < low || key > high) {
          cache.delete(key);
          changed = true;
        }
      }
    }
    rowTexts.forEach((text, i) => {
      if (this.markdownRowText.get(i + low) !== text) {
        this.markdownRowText.set(i + low, text);
        changed = true;
      }
    });
    if (!changed) return false;

    let result = false;
    const descriptors = classify(rowTexts);
    rowTexts.forEach((_, i) => {
      const key = i + low;
      const found = descriptors[i];
      const cached = this.markdownByRow.get(key);
      if (found) {
        if (
          !cached ||
          cached.kind !== found.kind ||
          cached.text !== found.text ||
          cached.lang !== found.lang
        ) {
          this.markdownByRow.set(key, found);
          result = true;
        }
      } else if (cached) {
        this.markdownByRow.delete(key);
        result = true;
      }
    });
    return result;
  }

  getMarkdownForRow(row: number): MarkdownRow | null {
    return this.markdownByRow.get(row) ?? null;
  }

  clearMarkdownRegions(): void {
    this.markdownRowText.clear();
    this.markdownByRow.clear();
  }
}

interface LinePart {
  row: number;
  start: number;
  text: string;
}

/** Visible rows joined along wrap flags; a line whose start is above the view is skipped. */
function logicalLines(rows: readonly ScanRow[]): { parts: LinePart[] }[] {
  const lines: { parts: LinePart[]; skip: boolean }[] = [];
  rows.forEach((row, index) => {
    const current = lines[lines.length - 1];
    if (row.wrapped && current) {
      const last = current.parts[current.parts.length - 1] as LinePart;
      current.parts.push({ row: index, start: last.start + last.text.length, text: row.text });
    } else {
      lines.push({
        parts: [{ row: index, start: 0, text: row.text }],
        skip: index === 0 && row.wrapped,
      });
    }
  });
  return lines.filter((line) => !line.skip);
}

function sameRegions(a: Map<number, CommandRegion[]>, b: Map<number, CommandRegion[]>): boolean {
  if (a.size !== b.size) return false;
  for (const [row, list] of a) {
    const other = b.get(row);
    if (!other || other.length !== list.length) return false;
    for (let i = 0; i < list.length; i++) {
      const x = list[i] as CommandRegion;
      const y = other[i] as CommandRegion;
      if (x.start !== y.start || x.end !== y.end || x.command !== y.command) return false;
    }
  }
  return true;
}
