import { beforeEach, describe, expect, it, vi } from 'vitest';

const invokeRaw = vi.fn();
vi.mock('../bridge/invoke', () => ({ invokeRaw }));

const { callMcpTool, isSafeTool, listMcpServers, refreshMcpServers } = await import('./mcpClient');

beforeEach(() => invokeRaw.mockReset());

describe('isSafeTool', () => {
  it.each([
    ['read-only', { readOnlyHint: true }, true],
    ['read-only, not destructive', { readOnlyHint: true, destructiveHint: false }, true],
    ['read-only but destructive', { readOnlyHint: true, destructiveHint: true }, false],
    ['no hints', {}, false],
    ['hints null', { readOnlyHint: null, destructiveHint: null }, false],
    ['not read-only', { readOnlyHint: false }, false],
    ['no annotations', null, false],
  ])('%s', (_name, annotations, safe) => {
    expect(isSafeTool({ annotations })).toBe(safe);
  });
});

describe('the wrappers', () => {
  it('sends a tool call with {} and false when not given, and maps is_error', async () => {
    invokeRaw.mockResolvedValueOnce({ text: 'out', is_error: true });
    await expect(callMcpTool({ server: 'memory', tool: 'read_graph' })).resolves.toEqual({
      text: 'out',
      isError: true,
    });
    expect(invokeRaw).toHaveBeenCalledWith('mcp_call_tool', {
      name: 'memory',
      tool: 'read_graph',
      arguments: {},
      unattended: false,
    });
  });

  it('maps server rows to camelCase and gives none when mcp.json cannot be read', async () => {
    invokeRaw.mockResolvedValueOnce([
      {
        name: 'a',
        command: 'npx',
        enabled: true,
        connected: true,
        tool_count: 2,
        server_info: { name: 'x' },
        detail: 'log',
      },
    ]);
    await expect(listMcpServers()).resolves.toEqual([
      {
        name: 'a',
        command: 'npx',
        enabled: true,
        connected: true,
        toolCount: 2,
        serverInfo: { name: 'x' },
        detail: 'log',
      },
    ]);
    invokeRaw.mockRejectedValueOnce('Invalid mcp.json: expected value at line 1 column 1');
    await expect(refreshMcpServers()).resolves.toEqual([]);
  });
});
