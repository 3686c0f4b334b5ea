// The assistant's note in the corner of the window: what it saw, and at most one command the
// user may put at the prompt (never run), ask about in the panel, or stop hearing about. The
// card leaves by itself a minute after it appeared, unless the pointer is over it.
import { XIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { SuggestionCardProps } from './assistantHooks';
import { promptLineText } from './terminalPaste';

/** How long an untouched card stays, and the least it stays once the pointer leaves it. */
export const CARD_LIFETIME_MS = 60_000;
export const MIN_CARD_STAY_MS = 2_000;

const RISK_NOTES = {
  low: 'safe to inspect',
  medium: 'changes state',
  high: 'destructive',
} as const;

export function SuggestionCard({
  theme,
  pending,
  isActivePane,
  onInsertCommand,
  onAskAi,
  onDismiss,
  onMuteKind,
  bottomOffset,
  now = Date.now,
}: SuggestionCardProps & { now?: () => number }) {
  const [hovered, setHovered] = useState(false);
  const dismissRef = useRef(onDismiss);
  useEffect(() => {
    dismissRef.current = onDismiss;
  });
  useEffect(() => {
    if (hovered) return undefined;
    const wait = Math.max(MIN_CARD_STAY_MS, CARD_LIFETIME_MS - (now() - pending.createdAt));
    const timer = setTimeout(() => dismissRef.current(), wait);
    return () => clearTimeout(timer);
  }, [hovered, pending.id, pending.createdAt, now]);

  const { suggestion, trigger } = pending;
  const riskColor = {
    low: theme.green,
    medium: theme.yellow,
    high: theme.red,
  }[suggestion.risk];
  const muted = theme.brightBlack || '#777';
  const label =
    isActivePane || pending.tabTitle === ''
      ? trigger.label
      : `${trigger.label} · ${pending.tabTitle}`;
  return (
    <div
      role="status"
      data-testid="suggestion-card"
      className="fixed z-40 flex flex-col gap-2 rounded-lg border p-3 text-sm shadow-xl"
      style={{
        right: 18,
        bottom: 18 + bottomOffset,
        width: 380,
        background: theme.background,
        color: theme.foreground,
        borderColor: theme.tabHover,
      }}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
    >
      <div className="flex items-center gap-2 text-xs" style={{ color: muted }}>
        <span className="min-w-0 flex-1 truncate" data-testid="suggestion-label">
          {label}
        </span>
        <button
          type="button"
          title="Dismiss suggestion"
          aria-label="Dismiss suggestion"
          className="rounded p-0.5 opacity-70 hover:opacity-100"
          onClick={onDismiss}
        >
          <XIcon className="size-3.5" />
        </button>
      </div>
      <div className="font-semibold" data-testid="suggestion-headline">
        {suggestion.headline}
      </div>
      {suggestion.detail !== '' && <div style={{ color: muted }}>{suggestion.detail}</div>}
      {suggestion.command !== undefined && (
        <div className="flex flex-col gap-1">
          <code
            className="rounded px-2 py-1 font-mono text-xs break-all"
            style={{ background: theme.titleBar }}
            data-testid="suggestion-command"
          >
            {suggestion.command}
          </code>
          <span className="text-xs" style={{ color: riskColor }}>
            {suggestion.commandNote ?? RISK_NOTES[suggestion.risk]}
          </span>
        </div>
      )}
      <div className="flex flex-wrap items-center gap-2 pt-1 text-xs">
        {suggestion.command !== undefined && (
          <button
            type="button"
            title="Put this at the prompt without running it"
            className="rounded-md px-2.5 py-1 font-medium"
            style={{ background: theme.cursor, color: theme.background }}
            onClick={() => onInsertCommand(promptLineText(suggestion.command ?? ''))}
          >
            Insert
          </button>
        )}
        <button
          type="button"
          className="rounded-md border px-2.5 py-1"
          style={{ borderColor: theme.tabHover }}
          onClick={onAskAi}
        >
          Ask about this
        </button>
        <button
          type="button"
          title="Stop suggesting this kind of thing for now"
          className="ml-auto rounded-md px-2 py-1 opacity-70 hover:opacity-100"
          onClick={onMuteKind}
        >
          Not helpful
        </button>
      </div>
    </div>
  );
}
