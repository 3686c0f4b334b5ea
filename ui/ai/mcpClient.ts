// The assistant's one call per MCP client command: the servers of mcp.json, their tools, and
// calling a tool. Resources are read by the native side only; the page never asks for them.
import { invoke } from '../bridge/commands';
import type { ToolInfo } from '../bridge/records';

export interface McpServerStatus {
  name: string;
  command: string;
  enabled: boolean;
  connected: boolean;
  toolCount: number;
  serverInfo: unknown;
  detail: string;
}

export interface McpToolCall {
  server: string;
  tool: string;
  arguments?: unknown;
  unattended?: boolean;
}

export interface McpToolResult {
  text: string;
  isError: boolean;
}

export async function listMcpServers(): Promise<McpServerStatus[]> {
  const rows = await invoke('mcp_list_servers');
  return rows.map((row) => ({
    name: row.name,
    command: row.command,
    enabled: row.enabled,
    connected: row.connected,
    toolCount: row.tool_count,
    serverInfo: row.server_info,
    detail: row.detail ?? '',
  }));
}

// The list, or none when mcp.json cannot be read: callers that only want to know what is
// there need not handle the error.
export async function refreshMcpServers(): Promise<McpServerStatus[]> {
  try {
    return await listMcpServers();
  } catch {
    return [];
  }
}

// Async functions, so a missing native side is a rejection like any other failure.
export const mcpConfigPath = async (): Promise<string> => invoke('mcp_config_path');
export const createMcpConfig = async (): Promise<string> => invoke('mcp_config_create');
export const connectMcpServer = async (name: string): Promise<ToolInfo[]> =>
  invoke('mcp_connect', { name });
export const disconnectMcpServer = async (name: string): Promise<null> =>
  invoke('mcp_disconnect', { name });
export const listMcpTools = async (name: string): Promise<ToolInfo[]> =>
  invoke('mcp_list_tools', { name });

export async function callMcpTool(call: McpToolCall): Promise<McpToolResult> {
  const result = await invoke('mcp_call_tool', {
    name: call.server,
    tool: call.tool,
    arguments: call.arguments ?? {},
    unattended: call.unattended ?? false,
  });
  return { text: result.text, isError: result.is_error };
}

// Whether the assistant may call the tool without asking: the server marks it read-only and
// does not mark it destructive.
export function isSafeTool(tool: Pick<ToolInfo, 'annotations'>): boolean {
  return tool.annotations?.readOnlyHint === true && tool.annotations.destructiveHint !== true;
}
