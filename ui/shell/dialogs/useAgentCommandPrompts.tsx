// The two questions asked when the user presses Enter on a coding-agent command in a terminal:
// whether to hand the agent the chosen context sources (flags added to the typed line), or,
// without context sources, whether to run it as an agent in its own worktree instead.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  agentMcpInjection,
  contextServers,
  envAssignmentPrefix,
  runtimeForBinary,
  shellQuoteArgs,
  shouldAttachContext,
} from '../../agents/agentContext';
import { Button } from '../../common/ui/Button';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '../../common/ui/Dialog';
import type { SettingsDocument, SettingsPatch } from '../../settings/SettingsDocument';

export interface DetectedAgentCommand {
  runtimeId: string;
  binary: string;
  typedLine: string;
}

export interface AgentCommandPromptsOptions {
  settings(): SettingsDocument;
  updateSettings(patch: SettingsPatch): void;
  /** The pane's shell writer, when the pane has one. */
  writer(paneId: string): ((bytes: Uint8Array) => void) | undefined;
  /** The pane's live folder, else its stored one, else its tab's. */
  paneFolder(paneId: string): string | undefined;
  openLauncherAt(folder: string | undefined): void;
}

interface ContextPrompt extends DetectedAgentCommand {
  paneId: string;
}
interface RunPrompt extends DetectedAgentCommand {
  paneId: string;
  cwd: string | undefined;
}

const CARRIAGE_RETURN = 13;
const ERASE_LINE = 21; // Ctrl+U
const bytes = (text: string) => new TextEncoder().encode(text);

/**
 * Runs the held line: with `attach`, the hand-off's arguments go after it. Variables of the
 * hand-off must reach the agent's environment, so the line is erased and typed again with
 * the assignments in front of it.
 */
export async function finishAgentCommand(
  options: Pick<AgentCommandPromptsOptions, 'settings' | 'writer'>,
  command: ContextPrompt,
  attach: boolean,
): Promise<void> {
  const write = options.writer(command.paneId);
  if (write === undefined) return;
  if (!attach) return write(new Uint8Array([CARRIAGE_RETURN]));
  const injection = await agentMcpInjection(options.settings(), command.runtimeId);
  const args = injection.args.length === 0 ? '' : ` ${shellQuoteArgs(injection.args)}`;
  const prefix = envAssignmentPrefix(injection.env);
  if (prefix === '') write(bytes(`${args}\r`));
  else write(bytes(`\x15${prefix}${command.typedLine}${args}\r`));
}

export function useAgentCommandPrompts(options: AgentCommandPromptsOptions) {
  const optionsRef = useRef(options);
  useEffect(() => {
    optionsRef.current = options;
  });
  const [contextPrompt, setContextPrompt] = useState<ContextPrompt | null>(null);
  const [runPrompt, setRunPrompt] = useState<RunPrompt | null>(null);
  // Kept from one question to the next in this window.
  const [remember, setRemember] = useState(false);

  const finish = useCallback((command: ContextPrompt, attach: boolean) => {
    void finishAgentCommand(optionsRef.current, command, attach);
  }, []);

  /** True when the shell takes the line over (the pane then does not send the Enter). */
  const handleAgentCommand = useCallback(
    (paneId: string, command: DetectedAgentCommand): boolean => {
      const { settings, paneFolder } = optionsRef.current;
      const current = settings();
      if (shouldAttachContext(current, command.binary, command.typedLine)) {
        const held = {
          ...command,
          paneId,
          runtimeId: runtimeForBinary(command.binary) ?? command.runtimeId,
        };
        if (current.attachContextToCliAgents === 'always') finish(held, true);
        else setContextPrompt(held);
        return true;
      }
      if (current.agentSuggestionsDismissed === true) return false;
      setRunPrompt({ ...command, paneId, cwd: paneFolder(paneId) });
      return true;
    },
    [finish],
  );

  const answerContext = (attach: boolean) => {
    const prompt = contextPrompt;
    if (prompt === null) return;
    setContextPrompt(null);
    if (remember)
      optionsRef.current.updateSettings({ attachContextToCliAgents: attach ? 'always' : 'never' });
    finish(prompt, attach);
  };

  const servers = contextServers(options.settings());
  const contextElement = (
    <Dialog open={contextPrompt !== null} onOpenChange={(open) => open || answerContext(false)}>
      {contextPrompt !== null && (
        <DialogContent showCloseButton={false} data-dialog-id="cli-context">
          <DialogHeader>
            <DialogTitle>
              Start <code className="font-mono">{contextPrompt.binary}</code> with your context
              sources?
            </DialogTitle>
            <DialogDescription>
              pendra can hand this agent the MCP servers it is connected to, so it can look things
              up in them while it works instead of relying on what you paste in. The flags are added
              to the command on your prompt before it runs.
            </DialogDescription>
          </DialogHeader>
          <p className="text-xs">
            Sources: <span className="font-mono">{servers.join(', ')}</span>
          </p>
          <label className="flex items-center gap-2 text-xs">
            <input
              type="checkbox"
              checked={remember}
              onChange={(event) => setRemember(event.target.checked)}
            />
            Remember this choice
          </label>
          <DialogFooter>
            <Button variant="outline" onClick={() => answerContext(false)}>
              Run without context
            </Button>
            <Button onClick={() => answerContext(true)}>Attach context</Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );

  const writeTo = (paneId: string, byte: number) =>
    optionsRef.current.writer(paneId)?.(new Uint8Array([byte]));
  const runElement = (
    <Dialog open={runPrompt !== null} onOpenChange={(open) => open || setRunPrompt(null)}>
      {runPrompt !== null && (
        <DialogContent showCloseButton={false} data-dialog-id="agent-run">
          <DialogHeader>
            <DialogTitle>
              Run <code className="font-mono">{runPrompt.binary}</code> as an agent?
            </DialogTitle>
            <DialogDescription>
              pendra can spawn this on your local machine in an isolated git worktree, track its
              diff, and let it run alongside your terminal work. If this terminal is SSH&apos;d into
              another machine, dismiss this and run the command in that SSH session instead.
            </DialogDescription>
          </DialogHeader>
          <p className="text-xs">
            Local working directory will pre-fill to{' '}
            {runPrompt.cwd === undefined ? (
              'your current pwd'
            ) : (
              <span className="font-mono">{runPrompt.cwd}</span>
            )}
            .
          </p>
          <label className="flex items-center gap-2 text-xs">
            <input
              type="checkbox"
              checked={options.settings().agentSuggestionsDismissed === true}
              onChange={(event) =>
                optionsRef.current.updateSettings({
                  agentSuggestionsDismissed: event.target.checked,
                })
              }
            />
            Don&apos;t show this again
          </label>
          <DialogFooter>
            <Button
              variant="outline"
              onClick={() => {
                writeTo(runPrompt.paneId, CARRIAGE_RETURN);
                setRunPrompt(null);
              }}
            >
              Dismiss
            </Button>
            <Button
              onClick={() => {
                writeTo(runPrompt.paneId, ERASE_LINE);
                setRunPrompt(null);
                optionsRef.current.openLauncherAt(runPrompt.cwd);
              }}
            >
              Open agent launcher
            </Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );

  return {
    handleAgentCommand,
    promptsElement: (
      <>
        {contextElement}
        {runElement}
      </>
    ),
  };
}
