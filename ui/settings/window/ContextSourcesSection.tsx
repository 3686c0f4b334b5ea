// The Context Sources panel: the MCP servers of mcp.json, each with its state, a button to
// connect or disconnect it and a switch that offers it to the AI panel and agents.
import { Loader2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import {
  connectMcpServer,
  createMcpConfig,
  disconnectMcpServer,
  listMcpServers,
  mcpConfigPath,
  type McpServerStatus,
} from '../../ai/mcpClient';
import { errorText } from '../../bridge/invoke';
import { openExternal } from '../../bridge/shellCommands';
import { Button } from '../../common/ui/Button';
import { cn } from '../../common/lib/cn';
import type { SettingsDocument } from '../SettingsDocument';
import { updateSettings } from '../settingsStore';
import { formatKeybinding } from '../../common/keybindings/keybindingDisplay';
import { IS_MAC_PLATFORM } from '../../common/keybindings/keybindings';
import { Code, Section, Switch, SwitchRow } from './controls';

const PATH_PLACEHOLDER = '~/.config/pendra/mcp.json';

const EXAMPLE_CONFIG = `{
  "mcpServers": {
    "github": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-github"],
      "env": { "GITHUB_PERSONAL_ACCESS_TOKEN": "\${env:GITHUB_TOKEN}" }
    },
    "memory": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-memory"]
    }
  }
}`;

function serverInfoName(info: unknown): string | null {
  if (typeof info !== 'object' || info === null) return null;
  const name = (info as { name?: unknown }).name;
  return typeof name === 'string' && name !== '' ? name : null;
}

export function statusLine(server: McpServerStatus): string {
  if (server.connected) {
    const tools = `${server.toolCount} ${server.toolCount === 1 ? 'tool' : 'tools'}`;
    const name = serverInfoName(server.serverInfo);
    return name === null ? tools : `${tools} · ${name}`;
  }
  return server.enabled ? server.command : 'Disabled in mcp.json';
}

export function ContextSourcesSection({ settings }: { settings: SettingsDocument }) {
  const [servers, setServers] = useState<McpServerStatus[]>([]);
  const [path, setPath] = useState(PATH_PLACEHOLDER);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState('');
  const [showExample, setShowExample] = useState(false);

  const list = useCallback(async () => {
    try {
      setServers(await listMcpServers());
    } catch (failure) {
      // What refreshMcpServers gives on a failure, with the reason shown in the banner.
      setServers([]);
      setError(errorText(failure));
    }
  }, []);

  useEffect(() => {
    // The rows and the path arrive from the native side; the effect only starts the requests.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void list();
    mcpConfigPath().then(setPath, (failure: unknown) => setError(errorText(failure)));
  }, [list]);

  const createConfig = async () => {
    setError('');
    try {
      const created = await createMcpConfig();
      setPath(created);
      await list();
      openExternal(created).catch(() => undefined);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const toggleConnection = async (server: McpServerStatus) => {
    setError('');
    setBusy((names) => new Set(names).add(server.name));
    try {
      if (server.connected) await disconnectMcpServer(server.name);
      else await connectMcpServer(server.name);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy((names) => {
        const next = new Set(names);
        next.delete(server.name);
        return next;
      });
      await list();
    }
  };

  const setContextServer = (name: string, on: boolean) => {
    const others = settings.aiContextServers.filter((entry) => entry !== name);
    updateSettings({ aiContextServers: on ? [...others, name] : others });
  };

  return (
    <Section label="Context Sources">
      <p className="text-xs text-muted-foreground">
        Connect pendra to tools that hold the context your terminal does not — Slack, Notion,
        Linear, GitHub — through MCP servers. Connected servers can feed the AI panel and be handed
        to agents you launch.
      </p>
      {servers.length === 0 ? (
        <div className="flex flex-col gap-2" data-testid="mcp-empty">
          <p className="text-sm">No MCP servers configured yet.</p>
          <p className="text-xs text-muted-foreground">
            Add them to <Code>{path}</Code>. pendra uses the same <Code>mcpServers</Code> format as
            other MCP clients, so an existing config can be pasted in as-is.
          </p>
          <div className="flex gap-2">
            <Button size="sm" onClick={() => void createConfig()} data-testid="mcp-create-config">
              Create config file
            </Button>
            <Button size="sm" variant="outline" onClick={() => setShowExample((shown) => !shown)}>
              {showExample ? 'Hide example' : 'Show example'}
            </Button>
          </div>
          {showExample && (
            <pre className="overflow-x-auto rounded bg-muted p-2 font-mono text-xs">
              {EXAMPLE_CONFIG}
            </pre>
          )}
        </div>
      ) : (
        <ul className="flex flex-col gap-3">
          {servers.map((server) => {
            const running = busy.has(server.name);
            return (
              <li key={server.name} className="flex flex-col gap-1" data-mcp-server={server.name}>
                <div className="flex items-center justify-between gap-4">
                  <div className="flex min-w-0 items-start gap-2">
                    <span
                      aria-hidden
                      data-state={
                        server.connected ? 'connected' : server.enabled ? 'enabled' : 'disabled'
                      }
                      className={cn(
                        'mt-1.5 inline-block size-2 shrink-0 rounded-full',
                        server.connected
                          ? 'bg-green-500'
                          : server.enabled
                            ? 'bg-muted-foreground'
                            : 'bg-border',
                      )}
                    />
                    <div className="flex min-w-0 flex-col">
                      <span className="truncate text-sm">{server.name}</span>
                      <span
                        className="truncate text-xs text-muted-foreground"
                        data-testid="mcp-status"
                      >
                        {statusLine(server)}
                      </span>
                    </div>
                  </div>
                  {running ? (
                    <Loader2 className="size-4 animate-spin" aria-label="Working" />
                  ) : (
                    <Button
                      size="sm"
                      variant="outline"
                      disabled={!server.enabled}
                      onClick={() => void toggleConnection(server)}
                      data-testid="mcp-toggle"
                    >
                      {server.connected ? 'Disconnect' : 'Connect'}
                    </Button>
                  )}
                </div>
                {server.connected && server.detail !== '' && (
                  <pre className="max-h-32 overflow-auto rounded bg-muted p-2 font-mono text-[0.7rem]">
                    {server.detail}
                  </pre>
                )}
                <div className="flex items-center justify-between gap-4 pl-4">
                  <span className="text-xs">Use as context for the AI panel and agents</span>
                  <Switch
                    label="Use as context for the AI panel and agents"
                    checked={settings.aiContextServers.includes(server.name)}
                    onChange={(on) => setContextServer(server.name, on)}
                  />
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {servers.length > 0 && (
        <p className="text-xs text-muted-foreground">
          Edit <Code>{path}</Code> to add or remove servers. pendra only calls tools on its own when
          a server marks them read-only, or when you list them under that server&apos;s{' '}
          <Code>autoTools</Code>.
        </p>
      )}
      <SwitchRow
        title="Handoff when a tab closes"
        line={
          <>
            Offers to write up what the session accomplished — for Slack, a Notion page, or the next
            agent to pick the work up. Only for tabs that did something, and always as an offer.{' '}
            <Code>
              {formatKeybinding(settings.keybindings.session_handoff, { symbols: IS_MAC_PLATFORM })}
            </Code>
          </>
        }
        checked={settings.sessionHandoffOnClose}
        onChange={(on) => updateSettings({ sessionHandoffOnClose: on })}
      />
      {error !== '' && (
        <p
          role="alert"
          className="rounded border border-destructive/50 bg-destructive/10 p-2 text-xs whitespace-pre-wrap text-destructive"
          data-testid="mcp-error"
        >
          {error}
        </p>
      )}
    </Section>
  );
}
