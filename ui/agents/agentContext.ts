// Handing the user's context sources (MCP servers chosen in the settings) to coding-agent
// programs: which runtimes can take them, the native hand-off, a typed agent command line
// checked and extended safely, and the text block that tells the agent what it has.
import { invoke } from '../bridge/commands';
import type { AgentMcpInjection } from '../bridge/records';
import type { SettingsDocument } from '../settings/SettingsDocument';

/** The two settings these functions read; a whole settings document will do. */
export interface ContextSettings {
  aiContextServers?: readonly string[];
  attachContextToCliAgents?: SettingsDocument['attachContextToCliAgents'];
}

/** Runtimes whose programs can be given MCP servers. */
export const MCP_HANDOFF_RUNTIMES: readonly string[] = ['claude-code', 'codex', 'opencode'];

/** The program typed at a prompt → its runtime. */
export const CLI_BINARY_RUNTIMES: ReadonlyMap<string, string> = new Map([
  ['claude', 'claude-code'],
  ['codex', 'codex'],
  ['opencode', 'opencode'],
  ['aider', 'aider'],
]);

/** The hand-off that adds nothing. */
export const EMPTY_AGENT_INJECTION: Readonly<AgentMcpInjection> = Object.freeze({
  args: [],
  env: {},
  path: null,
});

const emptyInjection = (): AgentMcpInjection => ({ args: [], env: {}, path: null });

export function runtimeForBinary(program: string): string | undefined {
  return CLI_BINARY_RUNTIMES.get(program);
}

export function supportsMcpHandOff(runtime: string): boolean {
  return MCP_HANDOFF_RUNTIMES.includes(runtime);
}

/** The chosen context servers, empty names left out; a stored value of another type is none. */
export function contextServers(settings: ContextSettings): string[] {
  const servers: unknown = settings.aiContextServers;
  if (!Array.isArray(servers)) return [];
  return servers.filter((name): name is string => typeof name === 'string' && name !== '');
}

export function canHandOffMcp(settings: ContextSettings, runtime: string): boolean {
  return supportsMcpHandOff(runtime) && contextServers(settings).length > 0;
}

function isInjection(value: unknown): value is AgentMcpInjection {
  if (typeof value !== 'object' || value === null) return false;
  const { args, env, path } = value as Record<string, unknown>;
  return (
    Array.isArray(args) &&
    args.every((arg) => typeof arg === 'string') &&
    typeof env === 'object' &&
    env !== null &&
    !Array.isArray(env) &&
    Object.values(env).every((entry) => typeof entry === 'string') &&
    (path === null || typeof path === 'string')
  );
}

/**
 * What the agent needs to start with the context servers; nothing (without asking the native
 * side) when it cannot take them, and nothing when the hand-off fails.
 */
export async function agentMcpInjection(
  settings: ContextSettings,
  runtime: string,
): Promise<AgentMcpInjection> {
  if (!canHandOffMcp(settings, runtime)) return emptyInjection();
  try {
    const injection: unknown = await invoke('mcp_agent_injection', {
      servers: contextServers(settings),
      runtime,
    });
    return isInjection(injection) ? injection : emptyInjection();
  } catch {
    return emptyInjection();
  }
}

/**
 * A line with nothing but words and quotes: no pipe, list, redirection or substitution, and
 * balanced quotes, so arguments appended at its end belong to its one command.
 */
export function isPlainCommandLine(line: string): boolean {
  if (/[|&;<>`]/.test(line) || line.includes('$(')) return false;
  const count = (quote: string) => line.split(quote).length - 1;
  return count('"') % 2 === 0 && count("'") % 2 === 0;
}

/** The line already hands MCP servers to its agent. */
export function hasMcpFlags(line: string): boolean {
  return (
    /--mcp-config(\s|=)/.test(line) ||
    /(^|[^A-Za-z0-9_])mcp_servers\./.test(line) ||
    /(^|[^A-Za-z0-9_])OPENCODE_CONFIG=/.test(line)
  );
}

export function shouldAttachContext(
  settings: ContextSettings,
  program: string,
  line: string,
): boolean {
  if (settings.attachContextToCliAgents === 'never') return false;
  const runtime = runtimeForBinary(program);
  if (runtime === undefined || !canHandOffMcp(settings, runtime) || hasMcpFlags(line)) return false;
  return isPlainCommandLine(line);
}

/**
 * The text as one shell word: unchanged when it holds only characters no POSIX shell treats
 * specially, else between single quotes with each single quote written '\''. The empty text is
 * '' so that it stays an argument.
 */
export function shellQuoteArg(text: string): string {
  if (/^[A-Za-z0-9_\-./:=@%+,]+$/.test(text)) return text;
  return `'${text.replace(/'/g, "'\\''")}'`;
}

export function shellQuoteArgs(args: readonly string[]): string {
  return args.map(shellQuoteArg).join(' ');
}

/**
 * NAME=value words in front of a typed command, each followed by a space; a name the shell
 * would not read as an assignment is left out, as it would run as a command instead.
 */
export function envAssignmentPrefix(env: Readonly<Record<string, string>>): string {
  return Object.entries(env)
    .filter(([name]) => /^[A-Za-z_][A-Za-z0-9_]*$/.test(name))
    .map(([name, value]) => `${name}=${shellQuoteArg(value)} `)
    .join('');
}

/** Tells the agent which context sources it can reach over MCP; empty without any. */
export function buildAgentContextBlock(servers: readonly string[]): string {
  if (servers.length === 0) return '';
  const sentence =
    `Context sources available to you over MCP: ${servers.join(', ')}. ` +
    'Use them to check existing work, tickets, and docs before assuming anything.';
  return `\n\n<pendra_context>\n${sentence}\n</pendra_context>`;
}
