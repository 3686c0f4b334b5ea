// Commands printed for the user to run (after a prompt sign, in backquotes, as list items or
// after "Run:"), found in a line of terminal text.
import type { CommandRegion } from '../core/RegionCaches';

type Accepted = readonly string[] | 'any';

/** Tool → accepted next words. The order is the order the tool-word pattern tries them. */
export const RUNNABLE_TOOLS: ReadonlyMap<string, Accepted> = new Map<string, Accepted>([
  [
    'npm',
    [
      'run',
      'install',
      'i',
      'add',
      'test',
      'build',
      'ci',
      'exec',
      'init',
      'create',
      'uninstall',
      'remove',
      'rm',
      'publish',
      'update',
      'outdated',
      'audit',
      'start',
      'dev',
    ],
  ],
  [
    'pnpm',
    [
      'run',
      'install',
      'i',
      'add',
      'test',
      'build',
      'exec',
      'dlx',
      'init',
      'create',
      'remove',
      'rm',
      'publish',
      'update',
      'outdated',
      'audit',
      'start',
      'dev',
    ],
  ],
  [
    'yarn',
    [
      'run',
      'install',
      'add',
      'test',
      'build',
      'init',
      'create',
      'remove',
      'publish',
      'upgrade',
      'start',
      'dev',
    ],
  ],
  [
    'bun',
    [
      'run',
      'install',
      'i',
      'add',
      'test',
      'build',
      'x',
      'create',
      'init',
      'remove',
      'rm',
      'update',
      'publish',
      'outdated',
      'start',
      'dev',
    ],
  ],
  [
    'cargo',
    [
      'run',
      'build',
      'test',
      'check',
      'clippy',
      'fmt',
      'add',
      'install',
      'update',
      'publish',
      'watch',
      'doc',
      'new',
      'init',
      'tree',
      'audit',
      'bench',
      'remove',
    ],
  ],
  [
    'git',
    [
      'status',
      'log',
      'diff',
      'add',
      'commit',
      'push',
      'pull',
      'fetch',
      'checkout',
      'switch',
      'branch',
      'merge',
      'rebase',
      'clone',
      'stash',
      'reset',
      'restore',
      'init',
      'show',
      'tag',
      'remote',
      'config',
    ],
  ],
  ['make', 'any'],
  ['just', 'any'],
  ['rake', 'any'],
  ['python', 'any'],
  ['python3', 'any'],
  ['node', 'any'],
  [
    'deno',
    ['run', 'test', 'task', 'install', 'fmt', 'lint', 'bundle', 'compile', 'cache', 'check'],
  ],
  ['go', ['run', 'build', 'test', 'mod', 'get', 'install', 'fmt', 'vet', 'generate', 'tool']],
  ['rustup', ['update', 'install', 'toolchain', 'target', 'show', 'default', 'override']],
  ['pip', ['install', 'uninstall', 'list', 'show', 'freeze', 'check', 'download']],
  [
    'uv',
    ['pip', 'venv', 'run', 'sync', 'lock', 'add', 'remove', 'tool', 'init', 'build', 'publish'],
  ],
  [
    'brew',
    ['install', 'uninstall', 'update', 'upgrade', 'list', 'search', 'info', 'tap', 'cleanup'],
  ],
  [
    'docker',
    [
      'run',
      'build',
      'pull',
      'push',
      'exec',
      'ps',
      'logs',
      'compose',
      'image',
      'container',
      'stop',
      'start',
      'rm',
    ],
  ],
  [
    'kubectl',
    [
      'get',
      'describe',
      'apply',
      'delete',
      'create',
      'logs',
      'exec',
      'port-forward',
      'rollout',
      'scale',
    ],
  ],
  ['tsc', 'any'],
  ['vite', 'any'],
  ['next', ['dev', 'build', 'start', 'lint', 'telemetry', 'info']],
  ['bunx', 'any'],
  ['pnpx', 'any'],
  ['npx', 'any'],
]);

export const PLAIN_SHELL_COMMANDS: ReadonlySet<string> = new Set([
  'cd',
  'pwd',
  'ls',
  'mkdir',
  'touch',
  'rm',
  'cp',
  'mv',
  'cat',
  'less',
  'more',
  'head',
  'tail',
  'grep',
  'rg',
  'find',
  'chmod',
  'chown',
  'ln',
  'echo',
  'printf',
  'export',
  'source',
  '.',
  'curl',
  'wget',
  'tar',
  'zip',
  'unzip',
  'ssh',
  'scp',
  'rsync',
  'code',
  'open',
  'xdg-open',
  'bash',
  'sh',
  'zsh',
  'fish',
]);

export const COMMAND_WRAPPERS: ReadonlySet<string> = new Set(['sudo', 'env', 'time', 'command']);

export const COMMAND_STOP_WORDS: ReadonlySet<string> = new Set([
  'to',
  'for',
  'with',
  'when',
  'because',
  'before',
  'after',
  'then',
  'and',
  'or',
  'if',
  'the',
  'this',
  'that',
  'it',
]);

const MAX_WORDS = 4;
const WORD_CHAR = /[A-Za-z0-9_@./:=+\-,~%[\]*]/u;
const ASSIGNMENT = /^[A-Za-z_][A-Za-z0-9_]*=/u;

const ownTool = (word: string): Accepted | undefined =>
  Object.prototype.hasOwnProperty.call(Object.fromEntries(RUNNABLE_TOOLS), word)
    ? RUNNABLE_TOOLS.get(word)
    : undefined;

/** Splits at ;, && and || outside quotes. */
function segments(text: string): string[] {
  const out: string[] = [];
  let quote = '';
  let current = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i] ?? '';
    if (quote !== '') {
      current += c;
      if (c === '\\' && quote !== "'" && i + 1 < text.length) {
        current += text[++i] ?? '';
      } else if (c === quote) quote = '';
      continue;
    }
    if (c === "'" || c === '"' || c === '`') {
      quote = c;
      current += c;
    } else if (c === ';') {
      out.push(current);
      current = '';
    } else if ((c === '&' || c === '|') && text[i + 1] === c) {
      out.push(current);
      current = '';
      i++;
    } else current += c;
  }
  out.push(current);
  return out.map((s) => s.trim()).filter((s) => s !== '');
}

function segmentRunnable(segment: string): boolean {
  const tokens = segment.split(/\s+/u).filter((t) => t !== '');
  let i = 0;
  while (i < tokens.length && ASSIGNMENT.test(tokens[i] ?? '')) i++;
  while (i < tokens.length && COMMAND_WRAPPERS.has(tokens[i] ?? '')) i++;
  while (i < tokens.length && ASSIGNMENT.test(tokens[i] ?? '')) i++;
  const w = tokens[i];
  if (w === undefined) return false;
  const accepted = ownTool(w);
  if (accepted !== undefined) {
    const next = tokens[i + 1];
    if (accepted === 'any') return next !== undefined;
    return next !== undefined && accepted.includes(next);
  }
  if (PLAIN_SHELL_COMMANDS.has(w)) return true;
  if (/^(?:\.\/|\.\.\/|\/|~\/)\S+$/u.test(w)) return true;
  return /^[A-Za-z0-9_.-]*\.sh$/u.test(w);
}

export function isRunnableCommand(text: string): boolean {
  const parts = segments(text);
  return parts.length > 0 && parts.every(segmentRunnable);
}

const TOOL_NAMES = [...RUNNABLE_TOOLS.keys()];
const TOOL_AT = new RegExp(`\\b(?:${TOOL_NAMES.join('|')})(?=[ \\t]+[A-Za-z0-9_@./-])`, 'gu');

/** Parses a tool command at `at`; its end, or -1 when it is not one. */
function parseToolCommand(line: string, at: number, tool: string): number {
  const words = [tool];
  let pos = at + tool.length;
  let end = pos;
  while (words.length < MAX_WORDS && (line[pos] === ' ' || line[pos] === '\t')) {
    while (line[pos] === ' ' || line[pos] === '\t') pos++;
    if (pos >= line.length) break;
    let wordEnd = pos;
    while (wordEnd < line.length && WORD_CHAR.test(line[wordEnd] ?? '')) wordEnd++;
    const word = line.slice(pos, wordEnd);
    if (word === '') break;
    if (words.length >= 2 && COMMAND_STOP_WORDS.has(word.toLowerCase())) break;
    words.push(word);
    end = wordEnd;
    pos = wordEnd;
    // A word that ends a sentence ends the command.
    if (/^[.,;:!?]([ \t]|$)/u.test(line.slice(pos, pos + 2))) break;
  }
  if (words.length < 2) return -1;
  const accepted = RUNNABLE_TOOLS.get(tool);
  if (accepted !== 'any' && !accepted?.includes(words[1] ?? '')) return -1;
  return end;
}

function toolContextOk(before: string): boolean {
  if (before.trim() === '') return true;
  const trimmed = before.trimEnd();
  if (/^\s*(?:[-*+]|\d+[.)]|>|\$|❯|➜)$/u.test(trimmed)) return true;
  return (
    /:\s*$/u.test(before) &&
    before.trim().length <= 48 &&
    /\b(?:command|cmd|run|try|execute|use|copy|paste)\b/iu.test(before)
  );
}

function toolAt(line: string, at: number): string | null {
  for (const name of TOOL_NAMES) {
    if (!line.startsWith(name, at)) continue;
    const boundaryBefore = at === 0 || !/\w/u.test(line[at - 1] ?? '');
    const after = line[at + name.length] ?? '';
    if (boundaryBefore && (after === ' ' || after === '\t')) return name;
  }
  return null;
}

const overlaps = (regions: readonly CommandRegion[], start: number, end: number) =>
  regions.some((r) => start < r.end && r.start < end);

export function findRunnableCommands(line: string): CommandRegion[] {
  if (line === '') return [];
  const prompt = /^\s*[$>]\s+(.*)$/u.exec(line);
  if (prompt) {
    const rest = (prompt[1] ?? '').trim();
    if (rest !== '' && isRunnableCommand(rest)) {
      const start = line.length - (prompt[1] ?? '').trimStart().length;
      return [{ start, end: start + rest.length, command: rest }];
    }
  }
  const regions: CommandRegion[] = [];
  for (const m of line.matchAll(/`([^`\n]{2,200})`/gu)) {
    const inner = m[1] ?? '';
    const start = m.index + 1;
    const command = inner.trim();
    if (isRunnableCommand(command) && !overlaps(regions, start, start + inner.length))
      regions.push({ start, end: start + inner.length, command });
  }
  for (const m of line.matchAll(TOOL_AT)) {
    const a = m.index;
    const tool = m[0];
    if (!toolContextOk(line.slice(0, a))) continue;
    let end = parseToolCommand(line, a, tool);
    if (end < 0 || overlaps(regions, a, a + tool.length)) continue;
    for (;;) {
      const chain = /^\s*(?:&&|\|\||;)\s*/u.exec(line.slice(end));
      if (!chain) break;
      const next = end + chain[0].length;
      const nextTool = toolAt(line, next);
      const nextEnd = nextTool ? parseToolCommand(line, next, nextTool) : -1;
      if (nextEnd < 0) break;
      end = nextEnd;
    }
    const command = line.slice(a, end).trim();
    if (!overlaps(regions, a, end)) regions.push({ start: a, end, command });
  }
  return regions.sort((x, y) => x.start - y.start);
}
