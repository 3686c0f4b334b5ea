// The session hand-off: the model writes a short note from what the tab's session did; the user
// saves it as a file, copies it, or sends it to one of their MCP servers through a tool that
// posts or creates something. Errors stay in place and the written note is kept, so the user
// can try another way.
import { LoaderCircleIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge/commands';
import type { ToolInfo } from '../bridge/records';
import { Button } from '../common/ui/Button';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '../common/ui/Dialog';
import type { SettingsDocument } from '../settings/SettingsDocument';
import { writeClipboardText } from '../terminal/pane/clipboard';
import { handoffArguments, handoffName, saveHandoff, sendToolOf, writeHandoff } from './handoff';
import { MarkdownMessage } from './MarkdownMessage';
import { callMcpTool, listMcpTools, type McpToolCall, type McpToolResult } from './mcpClient';
import type { SessionFacts } from './sessionFacts';

export interface HandoffServices {
  write: typeof writeHandoff;
  save(facts: SessionFacts, markdown: string): Promise<string>;
  listTools(server: string): Promise<ToolInfo[]>;
  callTool(call: McpToolCall): Promise<McpToolResult>;
  copy(text: string): void;
  openUrl(url: string): void;
}

const pageServices: HandoffServices = {
  write: writeHandoff,
  save: saveHandoff,
  listTools: listMcpTools,
  callTool: callMcpTool,
  copy: (text) => void writeClipboardText(text),
  openUrl: (url) => void invoke('open_url', { url }).catch(() => {}),
};

export interface HandoffDialogProps {
  open: boolean;
  facts: SessionFacts | undefined;
  settings: SettingsDocument;
  onClose(): void;
  services?: HandoffServices;
}

/** How long "Copied" shows. */
const COPIED_MS = 2000;

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : String(error || 'Unknown error');

interface SendTarget {
  server: string;
  tool: ToolInfo;
}

export function HandoffDialog({
  open,
  facts,
  settings,
  onClose,
  services = pageServices,
}: HandoffDialogProps) {
  return (
    <Dialog open={open && facts !== undefined} onOpenChange={(next) => next || onClose()}>
      {open && facts !== undefined && (
        <DialogContent className="max-h-[85vh] overflow-y-auto sm:max-w-xl">
          <DialogHeader>
            <DialogTitle>Session handoff</DialogTitle>
            <DialogDescription>
              Written from what this session actually did, for a teammate to read or an agent to
              pick up.
            </DialogDescription>
          </DialogHeader>
          <HandoffBody facts={facts} settings={settings} onClose={onClose} services={services} />
        </DialogContent>
      )}
    </Dialog>
  );
}

function HandoffBody({
  facts,
  settings,
  onClose,
  services,
}: {
  facts: SessionFacts;
  settings: SettingsDocument;
  onClose(): void;
  services: HandoffServices;
}) {
  const [note, setNote] = useState<string | null>(null);
  const [writeError, setWriteError] = useState('');
  const [targets, setTargets] = useState<SendTarget[]>([]);
  const [sending, setSending] = useState<string | null>(null);
  const [status, setStatus] = useState('');
  const [copied, setCopied] = useState(false);
  const settingsRef = useRef(settings);
  const servicesRef = useRef(services);

  // Opening writes the note once; closing (unmounting) aborts the request.
  useEffect(() => {
    const abort = new AbortController();
    servicesRef.current.write(settingsRef.current, facts, abort.signal).then(
      ({ markdown }) => {
        if (!abort.signal.aborted) setNote(markdown);
      },
      (error: unknown) => {
        if (!abort.signal.aborted) setWriteError(messageOf(error));
      },
    );
    return () => abort.abort();
  }, [facts]);

  // The servers that can take the note, in the order the user chose them.
  useEffect(() => {
    let live = true;
    const servers = settingsRef.current.aiContextServers.filter((name) => name !== '');
    void (async () => {
      const found: SendTarget[] = [];
      for (const server of servers) {
        try {
          const tool = sendToolOf(await servicesRef.current.listTools(server));
          if (tool !== undefined) found.push({ server, tool });
        } catch {
          // A server that cannot be reached offers nothing.
        }
      }
      if (live) setTargets(found);
    })();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const ready = note !== null;
  const send = async ({ server, tool }: SendTarget) => {
    if (note === null) return;
    setSending(server);
    setStatus('');
    try {
      const result = await services.callTool({
        server,
        tool: tool.name,
        arguments: handoffArguments(
          tool.inputSchema,
          note,
          `Session handoff ${handoffName(facts)}`,
        ),
        // The user pressed the button.
        unattended: false,
      });
      setStatus(
        result.isError
          ? result.text.trim() || 'The server rejected the handoff.'
          : `Sent to ${server}.`,
      );
    } catch (error) {
      setStatus(messageOf(error));
    } finally {
      setSending(null);
    }
  };
  const save = async () => {
    if (note === null) return;
    try {
      setStatus(`Saved to ${await services.save(facts, note)}`);
    } catch (error) {
      setStatus(messageOf(error));
    }
  };

  return (
    <>
      <div className="min-h-24 text-sm" data-testid="handoff-note">
        {note === null && writeError === '' && (
          <div className="flex items-center gap-2 text-muted-foreground">
            <LoaderCircleIcon className="size-4 animate-spin" />
            Writing the handoff…
          </div>
        )}
        {writeError !== '' && <div className="text-destructive">{writeError}</div>}
        {note !== null && (
          <MarkdownMessage
            text={note}
            actions={{ onCopy: services.copy, onOpenUrl: services.openUrl }}
          />
        )}
      </div>
      {status !== '' && (
        <div className="text-sm text-muted-foreground" role="status" data-testid="handoff-status">
          {status}
        </div>
      )}
      <DialogFooter className="flex-wrap gap-2">
        {targets.map((target) => (
          <Button
            key={target.server}
            variant="outline"
            title={`${target.server}.${target.tool.name}`}
            disabled={!ready || sending !== null}
            onClick={() => void send(target)}
          >
            {sending === target.server && <LoaderCircleIcon className="size-4 animate-spin" />}
            Send to {target.server}
          </Button>
        ))}
        <Button variant="outline" disabled={!ready} onClick={() => void save()}>
          Save file
        </Button>
        <Button
          variant="outline"
          disabled={!ready}
          onClick={() => {
            if (note === null) return;
            services.copy(note);
            setCopied(true);
          }}
        >
          {copied ? 'Copied' : 'Copy'}
        </Button>
        <Button onClick={onClose}>Done</Button>
      </DialogFooter>
    </>
  );
}
