// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { McpServerStatus } from '../../ai/mcpClient';
import { getDefaultSettings } from '../settingsStore';

const client = {
  listMcpServers: vi.fn<() => Promise<McpServerStatus[]>>(),
  mcpConfigPath: vi.fn<() => Promise<string>>(),
  createMcpConfig: vi.fn<() => Promise<string>>(),
  connectMcpServer: vi.fn<(name: string) => Promise<unknown>>(),
  disconnectMcpServer: vi.fn<(name: string) => Promise<unknown>>(),
};
vi.mock('../../ai/mcpClient', () => client);
vi.mock('../../bridge/shellCommands', () => ({ openExternal: vi.fn(() => Promise.resolve()) }));

const { ContextSourcesSection, statusLine } = await import('./ContextSourcesSection');

const row = (over: Partial<McpServerStatus>): McpServerStatus => ({
  name: 'memory',
  command: 'npx',
  enabled: true,
  connected: false,
  toolCount: 0,
  serverInfo: null,
  detail: '',
  ...over,
});

beforeEach(() => {
  for (const fn of Object.values(client)) fn.mockReset();
  client.mcpConfigPath.mockResolvedValue('/home/u/.config/pendra/mcp.json');
});
afterEach(cleanup);

describe('statusLine', () => {
  it.each([
    [row({ connected: true, toolCount: 1 }), '1 tool'],
    [
      row({ connected: true, toolCount: 9, serverInfo: { name: 'memory-server' } }),
      '9 tools · memory-server',
    ],
    [row({}), 'npx'],
    [row({ enabled: false }), 'Disabled in mcp.json'],
  ])('%#', (server, line) => expect(statusLine(server)).toBe(line));
});

describe('ContextSourcesSection', () => {
  it('offers the starter file when nothing is configured', async () => {
    client.listMcpServers.mockResolvedValueOnce([]).mockResolvedValueOnce([row({})]);
    client.createMcpConfig.mockResolvedValue('/home/u/.config/pendra/mcp.json');
    render(<ContextSourcesSection settings={getDefaultSettings()} />);
    expect(await screen.findByText('No MCP servers configured yet.')).toBeTruthy();
    await screen.findByText('/home/u/.config/pendra/mcp.json');
    fireEvent.click(screen.getByText('Show example'));
    expect(screen.getByText('Hide example')).toBeTruthy();
    fireEvent.click(screen.getByText('Create config file'));
    await waitFor(() => expect(document.querySelector('[data-mcp-server="memory"]')).toBeTruthy());
    expect(client.createMcpConfig).toHaveBeenCalledTimes(1);
  });

  it('connects a server, lists again, and shows a failure in the banner', async () => {
    client.listMcpServers
      .mockResolvedValueOnce([row({}), row({ name: 'off', enabled: false })])
      .mockResolvedValue([row({ connected: true, toolCount: 3, detail: 'ready' })]);
    client.connectMcpServer.mockRejectedValueOnce('Could not start npx: No such file or directory');
    render(<ContextSourcesSection settings={getDefaultSettings()} />);
    const buttons = await screen.findAllByTestId('mcp-toggle');
    expect((buttons[1] as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(buttons[0] as HTMLElement);
    expect((await screen.findByTestId('mcp-error')).textContent).toBe(
      'Could not start npx: No such file or directory',
    );
    // Listed again after the failure too.
    expect(await screen.findByText('3 tools')).toBeTruthy();
    expect(screen.getByText('ready')).toBeTruthy();
    expect(screen.getByTestId('mcp-toggle').textContent).toBe('Disconnect');
  });
});
