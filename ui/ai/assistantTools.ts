// The assistant's tools: the tools of the MCP servers the user chose as context sources, cut
// down to a small ranked catalogue that fits the context budget, with names and input schemas
// every model provider accepts, and the running of a model's call to one of them. Tool lists
// are cached for five minutes per server.
import { errorText } from '../bridge/invoke';
import type { ToolInfo } from '../bridge/records';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { isLocalAiProvider } from '../settings/aiProviders';
import { budgetFor, trimToTokens } from './contextBudget';
import { callMcpTool, isSafeTool, listMcpTools } from './mcpClient';

export interface AssistantTool {
  /** Server and tool name joined by "__", in the characters providers allow in tool names. */
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
  server: string;
  tool: string;
  /** Marked read-only and not destructive by its server. */
  readOnly: boolean;
}

export interface ToolResult {
  text: string;
  isError: boolean;
}

/** The MCP client commands the catalogue and the calls go through. */
export interface McpToolAccess {
  listTools(server: string): Promise<ToolInfo[]>;
  callTool(call: {
    server: string;
    tool: string;
    arguments: Record<string, unknown>;
    unattended: boolean;
  }): Promise<ToolResult>;
}

export const bridgeToolAccess: McpToolAccess = {
  listTools: listMcpTools,
  callTool: callMcpTool,
};

/**
 * Asks the user whether a tool that may change something may run now; resolves to true only
 * when the user allowed it.
 */
export type ToolConfirmation = (request: {
  server: string;
  tool: string;
  arguments: Record<string, unknown>;
}) => Promise<boolean>;

const namePart = (text: string) => text.replace(/[^A-Za-z0-9_-]/g, '_');

/** Tool descriptions are cut so twenty-odd tools stay a small part of the prompt. */
const MAX_TOOL_DESCRIPTION = 180;
const MAX_SCHEMA_DESCRIPTION = 80;
/** Below this depth an input schema keeps only `type` and `enum`. */
const MAX_SCHEMA_DEPTH = 3;
const DROPPED_SCHEMA_KEYS = new Set([
  '$schema',
  '$id',
  'title',
  'examples',
  'example',
  'default',
  'deprecated',
  'readOnly',
  'writeOnly',
]);
const MEMBER_MAP_KEYS = new Set(['properties', '$defs', 'definitions']);
const NESTED_SCHEMA_KEYS = new Set(['items', 'additionalProperties']);
const ALTERNATIVE_KEYS = new Set(['anyOf', 'oneOf', 'allOf']);

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** An input schema without the keys a model does not need, its descriptions shortened. */
export function trimSchema(value: unknown, depth = 0): unknown {
  if (Array.isArray(value)) return value.map((element) => trimSchema(element, depth));
  if (!isObject(value)) return value;
  // Entries become a new object through fromEntries, so a key "__proto__" stays a plain key.
  const entries: [string, unknown][] = [];
  if (depth >= MAX_SCHEMA_DEPTH) {
    if ('type' in value) entries.push(['type', value.type]);
    if ('enum' in value) entries.push(['enum', value.enum]);
    return Object.fromEntries(entries);
  }
  for (const [key, field] of Object.entries(value)) {
    if (DROPPED_SCHEMA_KEYS.has(key)) continue;
    if (key === 'description') {
      if (typeof field === 'string' && field.trim() !== '')
        entries.push([key, field.slice(0, MAX_SCHEMA_DESCRIPTION)]);
    } else if (MEMBER_MAP_KEYS.has(key) && isObject(field)) {
      entries.push([
        key,
        Object.fromEntries(
          Object.entries(field).map(([member, schema]) => [member, trimSchema(schema, depth + 1)]),
        ),
      ]);
    } else if (NESTED_SCHEMA_KEYS.has(key)) {
      entries.push([key, trimSchema(field, depth + 1)]);
    } else if (ALTERNATIVE_KEYS.has(key)) {
      entries.push([key, trimSchema(field, depth)]);
    } else {
      entries.push([key, field]);
    }
  }
  return Object.fromEntries(entries);
}

export function assistantToolFrom(server: string, info: ToolInfo): AssistantTool {
  const description =
    typeof info.description === 'string' && info.description !== ''
      ? info.description.slice(0, MAX_TOOL_DESCRIPTION)
      : `The ${info.name} tool from the ${server} server.`;
  const schema = isObject(info.inputSchema)
    ? (trimSchema(info.inputSchema) as Record<string, unknown>)
    : { type: 'object', properties: {} };
  return {
    name: `${namePart(server)}__${namePart(info.name)}`,
    description,
    inputSchema: schema,
    server,
    tool: info.name,
    readOnly: isSafeTool(info),
  };
}

/** A server's tools are asked again after five minutes, a failing server too. */
export const TOOL_CACHE_MS = 300_000;
const MAX_KEYWORDS = 12;
/** Shorter words ("the", "and", "git") match nearly every description. */
const MIN_KEYWORD_LENGTH = 4;

export function queryKeywords(query: string): string[] {
  const words = query
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((word) => word.length >= MIN_KEYWORD_LENGTH);
  return [...new Set(words)].slice(0, MAX_KEYWORDS);
}

function score(tool: AssistantTool, keywords: readonly string[]): number {
  const names = `${tool.server} ${tool.tool}`.toLowerCase();
  const description = tool.description.toLowerCase();
  let total = 0;
  for (const keyword of keywords) {
    if (names.includes(keyword)) total += 3;
    else if (description.includes(keyword)) total += 1;
  }
  return total;
}

export interface ToolCatalogue {
  toolsForMessage(
    settings: Pick<SettingsDocument, 'aiContextServers' | 'aiContextBudget' | 'aiProvider'>,
    query?: string,
  ): Promise<AssistantTool[]>;
  clearToolCache(): void;
}

export function createToolCatalogue(
  access: McpToolAccess = bridgeToolAccess,
  now: () => number = Date.now,
): ToolCatalogue {
  const cache = new Map<string, { tools: AssistantTool[]; fetchedAt: number }>();

  async function serverTools(server: string): Promise<AssistantTool[]> {
    const cached = cache.get(server);
    if (cached && now() - cached.fetchedAt < TOOL_CACHE_MS) return cached.tools;
    let tools: AssistantTool[] = [];
    try {
      const listed = await access.listTools(server);
      tools = Array.isArray(listed) ? listed.map((info) => assistantToolFrom(server, info)) : [];
    } catch {
      // A server that cannot be reached offers nothing and is not asked again for a while.
    }
    cache.set(server, { tools, fetchedAt: now() });
    return tools;
  }

  return {
    async toolsForMessage(settings, query = '') {
      const chosen: unknown = settings.aiContextServers;
      const servers = (Array.isArray(chosen) ? (chosen as unknown[]) : []).filter(
        (name): name is string => typeof name === 'string' && name !== '',
      );
      if (servers.length === 0) return [];
      const lists = await Promise.all(servers.map(serverTools));
      const keywords = queryKeywords(query);
      const ranked = lists
        .flat()
        .map((tool, order) => ({ tool, order, score: score(tool, keywords) }))
        .sort(
          (a, b) =>
            b.score - a.score ||
            Number(b.tool.readOnly) - Number(a.tool.readOnly) ||
            a.order - b.order,
        );
      const { maxTools } = budgetFor(
        settings.aiContextBudget,
        isLocalAiProvider(settings.aiProvider),
      );
      return ranked.slice(0, maxTools).map(({ tool }) => tool);
    },
    clearToolCache: () => cache.clear(),
  };
}

let pageCatalogue: ToolCatalogue | undefined;
const catalogue = () => (pageCatalogue ??= createToolCatalogue());

/** The tools offered with one chat message, ranked against the message's words. */
export const toolsForMessage: ToolCatalogue['toolsForMessage'] = (settings, query) =>
  catalogue().toolsForMessage(settings, query);
/** Forgets every cached tool list; called when the chosen servers change. */
export const clearToolCache = (): void => catalogue().clearToolCache();

export interface ExecuteToolOptions {
  /** Asked before a tool that is not read-only runs; without it such a tool does not run. */
  confirm?: ToolConfirmation;
  access?: McpToolAccess;
  /** The locale of the omission marker's count; the user's when not given. */
  locale?: string;
}

/** The default size of one tool result, in estimated tokens. */
export const DEFAULT_TOOL_RESULT_TOKENS = 1500;

/** Runs one tool call a model asked for; every failure comes back as an error result. */
export async function executeTool(
  tools: readonly AssistantTool[],
  name: string,
  args: Record<string, unknown> | undefined,
  tokenLimit = DEFAULT_TOOL_RESULT_TOKENS,
  options: ExecuteToolOptions = {},
): Promise<ToolResult> {
  const entry = tools.find((tool) => tool.name === name);
  if (!entry) return { text: `No tool named ${name} is available.`, isError: true };
  const callArguments = args ?? {};
  try {
    if (!entry.readOnly) {
      const allowed = options.confirm
        ? await options.confirm({
            server: entry.server,
            tool: entry.tool,
            arguments: callArguments,
          })
        : false;
      if (allowed !== true)
        return {
          text: `The user did not allow ${entry.tool} from ${entry.server} to run: it is not marked read-only.`,
          isError: true,
        };
    }
    const result = await (options.access ?? bridgeToolAccess).callTool({
      server: entry.server,
      tool: entry.tool,
      arguments: callArguments,
      unattended: false,
    });
    const text =
      result.text === ''
        ? '(the tool returned nothing)'
        : trimToTokens(result.text, tokenLimit, 'edges', options.locale);
    return { text, isError: result.isError === true };
  } catch (error) {
    return { text: errorText(error), isError: true };
  }
}

const MAX_SUMMARY_LINE = 80;

/** One line for the tool activity list. */
export function toolSummaryLine(text: string): string {
  const first = text.trim().split('\n')[0] ?? '';
  if (first === '') return 'no result';
  return first.length > MAX_SUMMARY_LINE ? `${first.slice(0, MAX_SUMMARY_LINE)}…` : first;
}
