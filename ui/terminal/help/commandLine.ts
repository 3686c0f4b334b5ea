// Reading a command line the way the help card needs it: which words are commands (the first
// word, and the first after each pipe), which are flags and which are plain arguments. This is
// not a shell parser; it only has to tell the word under the pointer apart.

export type CommandTokenType = 'command' | 'argument' | 'flag' | 'pipe' | 'redirect';

export interface CommandToken {
  text: string;
  type: CommandTokenType;
  /** Offsets into the line; `end` is exclusive. */
  start: number;
  end: number;
}

export interface TokenizedLine {
  tokens: CommandToken[];
  /** The token at the position asked for, or null. */
  currentToken: CommandToken | null;
}

const isBlank = (ch: string | undefined) => ch === ' ' || ch === '\t';
const endsPlainWord = (ch: string | undefined) =>
  ch === undefined || isBlank(ch) || ch === '|' || ch === '>' || ch === '<';

export function tokenizeCommandLine(line: string, position?: number): TokenizedLine {
  const tokens: CommandToken[] = [];
  let expectCommand = true;
  let at = 0;
  while (at < line.length) {
    const ch = line[at];
    if (isBlank(ch)) {
      at++;
      continue;
    }
    if (ch === '|') {
      tokens.push({ text: '|', type: 'pipe', start: at, end: at + 1 });
      expectCommand = true;
      at++;
      continue;
    }
    if (ch === '>' || ch === '<') {
      const length = line[at + 1] === ch ? 2 : 1;
      tokens.push({
        text: line.slice(at, at + length),
        type: 'redirect',
        start: at,
        end: at + length,
      });
      at += length;
      continue;
    }
    const start = at;
    let type: CommandTokenType;
    if (ch === '"' || ch === "'") {
      at++;
      while (at < line.length && line[at] !== ch) {
        // Inside double quotes a backslash protects the next character.
        if (ch === '"' && line[at] === '\\') at++;
        at++;
      }
      at = Math.min(line.length, at + 1);
      type = expectCommand ? 'command' : 'argument';
    } else {
      while (!endsPlainWord(line[at])) at++;
      type = expectCommand ? 'command' : ch === '-' ? 'flag' : 'argument';
    }
    tokens.push({ text: line.slice(start, at), type, start, end: at });
    expectCommand = false;
  }
  return { tokens, currentToken: position === undefined ? null : tokenAt(tokens, position) };
}

function tokenAt(tokens: CommandToken[], position: number): CommandToken | null {
  const hit = tokens.find((token) => token.start <= position && position <= token.end);
  if (hit) return hit;
  const last = tokens[tokens.length - 1];
  return last !== undefined && position >= last.end ? last : null;
}

/** The program name of a line: the last "/" part of its first command word, or "". */
export function commandNameOf(line: string): string {
  const command = tokenizeCommandLine(line).tokens.find((token) => token.type === 'command');
  if (command === undefined) return '';
  return command.text.split('/').pop() ?? '';
}
