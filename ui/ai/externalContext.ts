// Lookups against the user's own MCP servers for a project (open tickets, recent decisions),
// made with the server's read-only search tool, remembered in the project memory so that a
// second look says only what is new since the last one.
import type { ToolInfo } from '../bridge/records';
import { compactAndTrim } from './contextBudget';
import { callMcpTool, isSafeTool, listMcpTools, type McpToolResult } from './mcpClient';
import { projectMemory, type MemoryOptions, type ProjectMemoryStore } from './projectMemory';

export interface ExternalContext {
  context: string;
  hasNews: boolean;
  isFirstLook: boolean;
}

export interface ExternalContextDependencies {
  listTools(server: string): Promise<ToolInfo[]>;
  callTool(call: {
    server: string;
    tool: string;
    arguments: Record<string, unknown>;
    unattended: boolean;
  }): Promise<McpToolResult>;
  memory: ProjectMemoryStore;
  now(): number;
}

const MAX_SERVERS = 2;
const MIN_LOOKUP_TOKENS = 80;
const CACHED_FOR_MS = 6 * 60 * 60 * 1000;
const LOOKUP_WORDS = /search|find|query|lookup|list|get/i;
const QUERY_PARAMETERS = ['query', 'q', 'search', 'searchQuery', 'term', 'keyword', 'text'];
const OPENING = '<external_context note="from the user\'s own tools; deltas are marked">';

interface Lookup {
  server: string;
  tool: string;
  parameter: string;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The tool's query parameter: a string property that is the only required one, if any is. */
export function queryParameter(schema: unknown): string | null {
  if (!isRecord(schema) || !isRecord(schema.properties)) return null;
  const properties = schema.properties;
  const required = Array.isArray(schema.required) ? schema.required : [];
  const name = QUERY_PARAMETERS.find((candidate) => {
    const property = properties[candidate];
    return isRecord(property) && property.type === 'string';
  });
  if (name === undefined) return null;
  return required.length === 0 || (required.length === 1 && required[0] === name) ? name : null;
}

/** The first read-only search tool of the server with a query parameter, or null. */
export function lookupTool(server: string, tools: ToolInfo[]): Lookup | null {
  for (const tool of tools) {
    if (!isSafeTool(tool) || !LOOKUP_WORDS.test(tool.name)) continue;
    const parameter = queryParameter(tool.inputSchema);
    if (parameter !== null) return { server, tool: tool.name, parameter };
  }
  return null;
}

function ageText(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  return minutes < 60 ? `${minutes}m ago` : `${Math.floor(minutes / 60)}h ago`;
}

export async function gatherExternalContext(
  request: {
    root: string;
    servers: string[];
    query: string;
    maxTokens: number;
    cache: MemoryOptions;
  },
  deps: ExternalContextDependencies = pageDependencies(),
): Promise<ExternalContext> {
  const found = await Promise.all(
    request.servers.slice(0, MAX_SERVERS).map(async (server) => {
      try {
        return lookupTool(server, await deps.listTools(server));
      } catch {
        return null;
      }
    }),
  );
  const lookups = found.filter((lookup): lookup is Lookup => lookup !== null);
  if (lookups.length === 0) return { context: '', hasNews: false, isFirstLook: true };

  const share = Math.max(MIN_LOOKUP_TOKENS, Math.floor(request.maxTokens / lookups.length));
  const cut = (text: string) => compactAndTrim(text, share, 'head');
  const entries: string[] = [];
  let hasNews = false;
  let isFirstLook = false;
  for (const lookup of lookups) {
    const key = { server: lookup.server, tool: lookup.tool, query: request.query };
    const cached = await deps.memory.getCachedLookup(
      request.root,
      key,
      request.cache,
      CACHED_FOR_MS,
    );
    const name = `${lookup.server}.${lookup.tool}`;
    if (cached) {
      entries.push(
        `$ ${name} (cached ${ageText(deps.now() - cached.fetchedAt)})\n${cut(cached.text)}`,
      );
      continue;
    }
    let answer: McpToolResult;
    try {
      answer = await deps.callTool({
        server: lookup.server,
        tool: lookup.tool,
        arguments: { [lookup.parameter]: request.query },
        unattended: true,
      });
    } catch {
      continue;
    }
    if (answer.isError || answer.text.trim() === '') continue;
    const stored = await deps.memory.storeLookup(
      request.root,
      { ...key, text: answer.text },
      request.cache,
    );
    if (stored.isFirstFetch) isFirstLook = true;
    if (stored.newLines.length > 0) {
      hasNews = true;
      entries.push(`$ ${name} — new since you were last here\n${cut(stored.newLines.join('\n'))}`);
    } else {
      entries.push(`$ ${name}\n${cut(answer.text)}`);
    }
  }
  if (entries.length === 0) return { context: '', hasNews: false, isFirstLook };
  return {
    context: `${OPENING}\n${entries.join('\n\n')}\n</external_context>`,
    hasNews,
    isFirstLook,
  };
}

function pageDependencies(): ExternalContextDependencies {
  return {
    listTools: listMcpTools,
    callTool: callMcpTool,
    memory: projectMemory(),
    now: Date.now,
  };
}
