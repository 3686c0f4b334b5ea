// A small card over the pane area that streams a short summary of the active pane's last output.
// Each opening makes a new card and a new request; closing it aborts the request. The output
// goes to a cloud provider only where terminal text may go.
import { LoaderCircleIcon, XIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { getAiProviderLabel, isLocalAiProvider } from '../settings/aiProviders';
import type { SettingsDocument } from '../settings/SettingsDocument';
import type { ThemeRecord } from '../settings/themes';
import type { ScreenReader } from '../terminal/core/ScreenReader';
import { rowTextRange } from '../terminal/core/screenText';
import { getApiKey } from './credentials';
import { streamLocalGenerate } from './localModels';
import type { StreamCallbacks } from './providerRequest';
import { streamChat } from './streamChat';
import { terminalTextRefusal } from './terminalTextPolicy';

export const NOTHING_TO_SUMMARIZE = 'No terminal output to summarize.';
const SCROLLBACK_ROWS = 40;
const SUMMARY_ROWS = 50;

/** The last output of a screen: recent scrollback and the visible rows, up to 50 rows. */
export function summaryText(screen: ScreenReader): string {
  const total = screen.bufferLength;
  const rows = rowTextRange(screen, total - screen.rows - SCROLLBACK_ROWS, total - 1);
  while (rows.length > 0 && rows.at(-1) === '') rows.pop();
  return rows.slice(-SUMMARY_ROWS).join('\n');
}

export function summaryPrompt(text: string): string {
  return [
    'Summarize the following terminal output concisely. Focus on:',
    '- What command was run (if visible)',
    '- Whether it succeeded or failed',
    '- Key output/results',
    '',
    'Be brief (2-4 sentences max). No markdown formatting.',
    '',
    'Terminal output:',
    text,
  ].join('\n');
}

type SummarySettings = Pick<
  SettingsDocument,
  | 'aiProvider'
  | 'aiModel'
  | 'aiProjectId'
  | 'apiKeyInKeychain'
  | 'aiApiKey'
  | 'localAiOnly'
  | 'allowCloudAiContext'
>;

/** Streams the summary of a text; refuses before anything is sent where it may not go. */
export async function streamSummary(
  settings: SummarySettings,
  text: string,
  signal: AbortSignal,
  callbacks: StreamCallbacks,
): Promise<void> {
  const refusal = terminalTextRefusal(settings);
  if (refusal !== null) {
    callbacks.onError(refusal);
    return;
  }
  const prompt = summaryPrompt(text);
  if (isLocalAiProvider(settings.aiProvider)) {
    await streamLocalGenerate(settings.aiModel, prompt, signal, callbacks);
    return;
  }
  const apiKey = await getApiKey(settings);
  if (signal.aborted) return;
  await streamChat({
    provider: settings.aiProvider,
    model: settings.aiModel,
    apiKey,
    projectId: settings.aiProjectId,
    messages: [{ role: 'user', content: prompt }],
    context: '',
    signal,
    callbacks,
  });
}

export interface SummaryOverlayProps {
  /** The active pane's screen, read once when the card appears. */
  getTerminalState(): ScreenReader | undefined;
  settings: SettingsDocument;
  theme: ThemeRecord;
  onDismiss(): void;
}

interface Progress {
  text: string;
  error: string;
  done: boolean;
}

/**
 * The card. A change of provider, model, key or project makes a new stream (and a new request);
 * unmounting aborts the one in flight.
 */
export function SummaryOverlay(props: SummaryOverlayProps) {
  const { aiProvider, aiModel, aiApiKey, aiProjectId } = props.settings;
  const current = [aiProvider, aiModel, aiApiKey, aiProjectId];
  // A generation number keys the card, so the AI key never becomes a React key.
  const [seen, setSeen] = useState({ values: current, generation: 0 });
  if (current.some((value, i) => value !== seen.values[i]))
    setSeen({ values: current, generation: seen.generation + 1 });
  return <SummaryCard key={seen.generation} {...props} />;
}

function SummaryCard({ getTerminalState, settings, theme, onDismiss }: SummaryOverlayProps) {
  // The screen is read once, when the card appears.
  const [text] = useState(() => {
    const screen = getTerminalState();
    return screen ? summaryText(screen) : '';
  });
  const [progress, setProgress] = useState<Progress>(() =>
    text.trim() === ''
      ? { text: '', error: NOTHING_TO_SUMMARIZE, done: true }
      : { text: '', error: '', done: false },
  );
  const settingsRef = useRef(settings);
  useEffect(() => {
    settingsRef.current = settings;
  });
  useEffect(() => {
    if (text.trim() === '') return undefined;
    const abort = new AbortController();
    void streamSummary(settingsRef.current, text, abort.signal, {
      onToken: (token) => setProgress((p) => ({ ...p, text: p.text + token })),
      onDone: () => setProgress((p) => ({ ...p, done: true })),
      onError: (message) => setProgress((p) => ({ ...p, error: message, done: true })),
    });
    return () => abort.abort();
  }, [text]);

  const muted = theme.brightBlack || '#777';
  const waiting = progress.text === '' && progress.error === '' && !progress.done;
  return (
    <div
      role="status"
      data-testid="summary-overlay"
      className="absolute z-30 flex flex-col gap-2 rounded-lg border p-3 text-sm shadow-xl"
      style={{
        right: 12,
        bottom: 12,
        width: 340,
        background: theme.background,
        color: theme.foreground,
        borderColor: theme.tabHover,
      }}
    >
      <div className="flex items-center gap-2">
        <span className="font-semibold">Summary</span>
        <span className="flex-1 text-xs" style={{ color: muted }}>
          via {getAiProviderLabel(settings.aiProvider)}
        </span>
        <button
          type="button"
          title="Close summary"
          aria-label="Close summary"
          className="rounded p-0.5 opacity-70 hover:opacity-100"
          onClick={onDismiss}
        >
          <XIcon className="size-3.5" />
        </button>
      </div>
      {waiting && (
        <div className="flex items-center gap-2" style={{ color: muted }}>
          <LoaderCircleIcon className="size-3.5 animate-spin" />
          Summarizing...
        </div>
      )}
      {progress.text !== '' && (
        <div className="whitespace-pre-wrap" data-testid="summary-text">
          {progress.text}
          {!progress.done && <span className="ml-0.5 animate-pulse">▍</span>}
        </div>
      )}
      {progress.error !== '' && (
        <div data-testid="summary-error" style={{ color: muted }}>
          {progress.error}
        </div>
      )}
    </div>
  );
}
