// Splits a unified diff (git's output, as the worktree diff command answers it) into one record
// per file, with its kind of change and its added and removed line counts.

export type DiffFileStatus = 'added' | 'deleted' | 'renamed' | 'modified';

export interface DiffFile {
  /** The file's path after the change. */
  path: string;
  /** The path before the change; present only when it differs. */
  oldPath?: string;
  status: DiffFileStatus;
  additions: number;
  deletions: number;
  /** Every line of the file's section, headers included, without trailing line feeds. */
  body: string;
}

export type DiffLineKind = 'header' | 'added' | 'removed' | 'hunk' | 'file' | 'context';

const FILE_START = 'diff --git ';

// git writes a path holding control characters, quotes, backslashes or (with the default
// core.quotePath) bytes above 0x7f as a C-style quoted string with octal escapes. Answers the
// unquoted text and how many characters of `text` the quoted string used, or null when `text`
// does not start with one.
const ESCAPES: Record<string, number> = {
  a: 7,
  b: 8,
  t: 9,
  n: 10,
  v: 11,
  f: 12,
  r: 13,
  '"': 34,
  '\\': 92,
};
const utf8 = new TextDecoder();
const utf8Encoder = new TextEncoder();

function readQuoted(text: string, from: number): { value: string; end: number } | null {
  if (text[from] !== '"') return null;
  const bytes: number[] = [];
  for (let i = from + 1; i < text.length; i++) {
    const ch = text[i] as string;
    if (ch === '"') return { value: utf8.decode(new Uint8Array(bytes)), end: i + 1 };
    if (ch !== '\\') {
      bytes.push(...utf8Encoder.encode(ch));
      continue;
    }
    const next = text[i + 1];
    if (next === undefined) return null;
    if (/[0-7]/.test(next)) {
      const octal = /^[0-7]{1,3}/.exec(text.slice(i + 1, i + 4))?.[0] ?? '';
      bytes.push(parseInt(octal, 8) & 0xff);
      i += octal.length;
    } else if (next in ESCAPES) {
      bytes.push(ESCAPES[next] as number);
      i += 1;
    } else {
      return null;
    }
  }
  return null;
}

// The old and new paths of a "diff --git " line's rest, or null when it has another shape.
function splitHeaderPaths(rest: string): { oldPath: string; newPath: string } | null {
  // Quoted form: "a/…" "b/…" (either side may be quoted on its own).
  if (rest.startsWith('"') || rest.endsWith('"')) {
    const first = rest.startsWith('"') ? readQuoted(rest, 0) : null;
    let oldText: string;
    let after: number;
    if (first) {
      oldText = first.value;
      after = first.end;
    } else {
      const space = rest.indexOf(' "');
      if (space < 0) return null;
      oldText = rest.slice(0, space);
      after = space;
    }
    if (rest[after] !== ' ') return null;
    const second = readQuoted(rest, after + 1);
    const newText = second && second.end === rest.length ? second.value : rest.slice(after + 1);
    if (!oldText.startsWith('a/') || !newText.startsWith('b/')) return null;
    const oldPath = oldText.slice(2);
    const newPath = newText.slice(2);
    return oldPath && newPath ? { oldPath, newPath } : null;
  }
  if (!rest.startsWith('a/')) return null;
  // A path with " b/" inside it makes the plain form ambiguous. git names an unchanged path
  // twice, so an even split into two equal halves wins; otherwise the old path is taken as
  // long as possible.
  const half = (rest.length - 1) / 2;
  if (Number.isInteger(half) && rest[half] === ' ') {
    const oldPath = rest.slice(2, half);
    if (oldPath && rest.slice(half + 1) === `b/${oldPath}`) return { oldPath, newPath: oldPath };
  }
  const cut = rest.lastIndexOf(' b/');
  if (cut < 3 || cut + 3 >= rest.length) return null;
  return { oldPath: rest.slice(2, cut), newPath: rest.slice(cut + 3) };
}

// Line counts left in the current hunk, from its "@@ -start,count +start,count @@" header. An
// added or removed line may itself begin with "++" or "--" (a SQL comment, say), so inside a
// hunk only the counts, not the look of a line, say where the hunk ends.
interface HunkTracker {
  inHunk: boolean;
  oldLeft: number;
  newLeft: number;
  // The header could not be read: fall back to telling lines by their look.
  counted: boolean;
  // The last line classified was an added or removed line inside a hunk.
  lastWasChange: boolean;
}

const HUNK_HEADER = /^@@ -\d+(?:,(\d+))? \+\d+(?:,(\d+))? @@/;

function startHunk(tracker: HunkTracker, line: string): void {
  const match = HUNK_HEADER.exec(line);
  tracker.inHunk = true;
  tracker.counted = match !== null;
  tracker.oldLeft = match ? Number(match[1] ?? 1) : 0;
  tracker.newLeft = match ? Number(match[2] ?? 1) : 0;
}

// The kind of one line of a file section, advancing the hunk tracker.
function classify(tracker: HunkTracker, line: string): DiffLineKind {
  tracker.lastWasChange = false;
  if (line.startsWith(FILE_START)) {
    tracker.inHunk = false;
    return 'file';
  }
  if (line.startsWith('@@')) {
    startHunk(tracker, line);
    return 'hunk';
  }
  if (tracker.inHunk && tracker.counted) {
    const first = line[0];
    let kind: DiffLineKind = 'context';
    if (first === '+' && tracker.newLeft > 0) {
      tracker.newLeft -= 1;
      kind = 'added';
    } else if (first === '-' && tracker.oldLeft > 0) {
      tracker.oldLeft -= 1;
      kind = 'removed';
    } else if (first === ' ' || line === '') {
      tracker.oldLeft = Math.max(0, tracker.oldLeft - 1);
      tracker.newLeft = Math.max(0, tracker.newLeft - 1);
    } else if (first !== '\\') {
      tracker.inHunk = false; // past the hunk: read the line by its look below
      return lookOf(line);
    }
    if (tracker.oldLeft === 0 && tracker.newLeft === 0) tracker.inHunk = false;
    tracker.lastWasChange = kind !== 'context';
    return kind;
  }
  if (tracker.inHunk) {
    const kind = lookOf(line);
    tracker.lastWasChange = kind === 'added' || kind === 'removed';
    return kind;
  }
  return lookOf(line);
}

function newTracker(): HunkTracker {
  return { inHunk: false, oldLeft: 0, newLeft: 0, counted: false, lastWasChange: false };
}

function lookOf(line: string): DiffLineKind {
  if (line.startsWith('+++') || line.startsWith('---')) return 'header';
  if (line.startsWith('+')) return 'added';
  if (line.startsWith('-')) return 'removed';
  if (line.startsWith('@@')) return 'hunk';
  if (line.startsWith('diff ')) return 'file';
  return 'context';
}

/** The kinds of the lines of one file's body, for drawing. */
export function diffLineKinds(lines: readonly string[]): DiffLineKind[] {
  const tracker = newTracker();
  return lines.map((line) => classify(tracker, line));
}

/** What the worktree diff command appends when its size cap cut the diff. */
export const DIFF_TRUNCATED = '\n\n[diff truncated]\n';

/** The diff without the cut marker, and whether the marker was there. */
export function splitTruncation(text: string): { text: string; truncated: boolean } {
  return text.endsWith(DIFF_TRUNCATED)
    ? { text: text.slice(0, -DIFF_TRUNCATED.length), truncated: true }
    : { text, truncated: false };
}

/** The files of a unified diff, in the order they appear; text before the first file is skipped. */
export function parseUnifiedDiff(text: string): DiffFile[] {
  const files: DiffFile[] = [];
  let current: DiffFile | null = null;
  let lines: string[] = [];
  const tracker = newTracker();

  const close = () => {
    if (!current) return;
    current.body = lines.join('\n').replace(/\n+$/, '');
    files.push(current);
    current = null;
  };

  for (const line of text.split('\n')) {
    if (line.startsWith(FILE_START)) {
      close();
      const paths = splitHeaderPaths(line.slice(FILE_START.length));
      current = {
        path: paths ? paths.newPath : line.slice(FILE_START.length),
        status: 'modified',
        additions: 0,
        deletions: 0,
        body: '',
      };
      if (paths && paths.oldPath !== paths.newPath) current.oldPath = paths.oldPath;
      lines = [line];
      classify(tracker, line);
      continue;
    }
    if (!current) continue;
    const file: DiffFile = current;
    lines.push(line);
    if (line.startsWith('new file mode')) file.status = 'added';
    else if (line.startsWith('deleted file mode')) file.status = 'deleted';
    else if (line.startsWith('rename from') || line.startsWith('rename to'))
      file.status = 'renamed';
    const kind = classify(tracker, line);
    if (tracker.lastWasChange) {
      if (kind === 'added') file.additions += 1;
      else file.deletions += 1;
    }
  }
  close();
  return files;
}
