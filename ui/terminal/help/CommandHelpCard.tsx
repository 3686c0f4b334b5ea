// The help card: the manual page (or the program's own help text) of the command the pointer
// rested on, with the assistant's short summary above it when the assistant can be asked.
import { GripVerticalIcon, HelpCircleIcon, LoaderIcon, XIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { assistantHooks, isAiUsable } from '../../ai/assistantHooks';
import { invoke } from '../../bridge/commands';
import type { SettingsDocument } from '../../settings/SettingsDocument';
import { helpQuery, loadHelpText, type HelpTextSource } from './helpText';

const nativeHelp: HelpTextSource = {
  manPage: (command) => invoke('get_man_page', { command }),
  commandHelp: (command) => invoke('get_command_help', { command }),
};

export interface CommandHelpCardProps {
  command: string;
  flag?: string;
  settings: SettingsDocument;
  onClose(): void;
  className?: string;
  /** Where the card sits in window coordinates. */
  left: number;
  top: number;
}

interface CardState {
  key: string;
  loading: boolean;
  summarising: boolean;
  error: string | null;
  text: string;
  summary: string;
}

/** The sealed key when it is kept there and present, else the settings' key. */
async function resolveAiApiKey(settings: SettingsDocument): Promise<string> {
  if (settings.apiKeyInKeychain) {
    try {
      const key = await invoke('get_api_key_secret', {});
      if (typeof key === 'string' && key !== '') return key;
    } catch {
      // The settings' key below.
    }
  }
  return settings.aiApiKey;
}

export function CommandHelpCard(props: CommandHelpCardProps) {
  const { command, flag, settings } = props;
  const key = `${command}:${flag ?? ''}`;
  const [state, setState] = useState<CardState>({
    key: '',
    loading: true,
    summarising: false,
    error: null,
    text: '',
    summary: '',
  });
  const [showRaw, setShowRaw] = useState(false);
  const [drag, setDrag] = useState({ x: 0, y: 0 });
  const dragStart = useRef<{ x: number; y: number; from: { x: number; y: number } } | null>(null);
  // The assistant's settings are taken when the card opens and not followed afterwards.
  const [openedWith] = useState(settings);

  useEffect(() => {
    const abort = new AbortController();
    let live = true;
    void loadHelpText(command, nativeHelp).then(async (result) => {
      if (!live) return;
      const blank = { key, loading: false, summarising: false, error: null, text: '', summary: '' };
      if ('error' in result) {
        setState({ ...blank, error: result.error });
        return;
      }
      const summarize = assistantHooks().summarizeCommandHelp;
      const ask =
        result.text !== '' &&
        summarize !== undefined &&
        openedWith.enableCommandHelp &&
        isAiUsable(openedWith);
      setState({ ...blank, text: result.text, summarising: ask });
      if (!ask) return;
      try {
        const summary = await summarize({
          provider: String(openedWith.aiProvider),
          model: openedWith.aiModel,
          apiKey: await resolveAiApiKey(openedWith),
          projectId: openedWith.aiProjectId,
          query: helpQuery(command, flag),
          helpText: result.text,
          signal: abort.signal,
        });
        if (live) setState((s) => ({ ...s, summarising: false, summary }));
      } catch {
        // The raw text stays; a summary is a courtesy.
        if (live) setState((s) => ({ ...s, summarising: false }));
      }
    });
    return () => {
      live = false;
      abort.abort();
    };
  }, [key, command, flag, openedWith]);

  const title = flag ? `${command} ${flag}` : command;
  // Content of an earlier request stays hidden until this one's has arrived.
  const current = state.key === key;
  const loading = !current || state.loading;
  const hasSummary = current && state.summary !== '';
  const error = current ? state.error : null;
  return (
    <div
      data-testid="command-help-card"
      className={`${props.className ?? ''} fixed z-50 flex max-h-[400px] w-[420px] flex-col overflow-hidden rounded-lg border border-neutral-700 bg-neutral-900 text-sm text-neutral-100 shadow-xl`}
      style={{ left: props.left + drag.x, top: props.top + drag.y }}
      onPointerDown={(event) => event.stopPropagation()}
      onClick={(event) => event.stopPropagation()}
    >
      <div
        className="flex cursor-grab items-center gap-2 border-b border-neutral-700 px-3 py-2 select-none"
        onPointerDown={(event) => {
          event.currentTarget.setPointerCapture(event.pointerId);
          dragStart.current = { x: event.clientX, y: event.clientY, from: drag };
        }}
        onPointerMove={(event) => {
          const start = dragStart.current;
          if (start)
            setDrag({
              x: start.from.x + event.clientX - start.x,
              y: start.from.y + event.clientY - start.y,
            });
        }}
        onPointerUp={() => (dragStart.current = null)}
      >
        <GripVerticalIcon className="size-4 opacity-60" />
        <HelpCircleIcon className="size-4 opacity-80" />
        <span className="min-w-0 flex-1 truncate font-medium" data-testid="command-help-title">
          {title}
        </span>
        <button
          type="button"
          aria-label="Close"
          className="rounded p-0.5 opacity-70 hover:opacity-100"
          onPointerDown={(event) => event.stopPropagation()}
          onClick={props.onClose}
        >
          <XIcon className="size-4" />
        </button>
      </div>
      <div className="flex min-h-0 flex-col gap-2 overflow-y-auto p-3">
        {(loading || (state.summarising && !hasSummary)) && (
          <div className="flex items-center gap-2 text-neutral-400">
            <LoaderIcon className="size-4 animate-spin" />
            <div>
              <div>{loading ? 'Fetching help...' : 'Generating summary'}</div>
              {!loading && <div className="text-xs">This may take a moment...</div>}
            </div>
          </div>
        )}
        {error !== null && <div className="text-neutral-300">{error}</div>}
        {hasSummary && (
          <div className="whitespace-pre-wrap" data-testid="command-help-summary">
            {state.summary}
          </div>
        )}
        {!loading && error === null && hasSummary && (
          <button
            type="button"
            className="self-start text-xs text-neutral-400 underline"
            onClick={() => setShowRaw((shown) => !shown)}
          >
            {showRaw ? 'Hide' : 'Show'} raw help text
          </button>
        )}
        {!loading && error === null && (!hasSummary || showRaw) && (
          <pre
            data-testid="command-help-text"
            className="max-h-[200px] overflow-y-auto font-mono text-xs break-words whitespace-pre-wrap text-neutral-300"
          >
            {state.text}
          </pre>
        )}
      </div>
    </div>
  );
}
