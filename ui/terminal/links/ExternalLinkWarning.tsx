// The question asked before a link leaves the program. It shows the link's real target, and,
// when the text the program printed for it says something else, that the two differ.
import { useEffect, useRef, useState } from 'react';
import type { ThemeRecord } from '../../settings/themes';

export interface ExternalLinkWarningProps {
  theme: ThemeRecord;
  target: string;
  /** The printed text of an OSC 8 link whose text differs from its target. */
  shownText?: string;
  onChoose(open: boolean, dontAskAgain: boolean): void;
}

export function ExternalLinkWarning({
  theme,
  target,
  shownText,
  onChoose,
}: ExternalLinkWarningProps) {
  const [dontAsk, setDontAsk] = useState(false);
  const openRef = useRef<HTMLButtonElement>(null);
  useEffect(() => openRef.current?.focus(), []);
  const isFile = target.toLowerCase().startsWith('file://');
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center"
      style={{ background: 'rgba(0,0,0,0.35)' }}
      data-testid="external-link-warning"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onChoose(false, false);
      }}
      onKeyDown={(event) => {
        if (event.key === 'Escape') {
          event.stopPropagation();
          onChoose(false, false);
        }
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="pendra-link-warning-title"
        className="w-[420px] max-w-[90vw] rounded-lg p-4 shadow-xl"
        style={{
          background: theme.background,
          color: theme.foreground,
          border: `1px solid ${theme.brightBlack}`,
        }}
      >
        <h2 id="pendra-link-warning-title" className="mb-2 text-base font-semibold">
          Leaving pendra
        </h2>
        <p className="mb-3 text-sm opacity-80">
          This link will open outside pendra. pendra does not control the website, file, or app that
          handles it, so only continue if you trust the destination.
        </p>
        {shownText !== undefined && (
          <p className="mb-1 text-xs opacity-80" data-testid="link-shown-text">
            The text shown was “{shownText}”; the link goes to:
          </p>
        )}
        <div
          className="mb-3 overflow-hidden rounded px-2 py-1 font-mono text-xs text-ellipsis whitespace-nowrap"
          style={{ background: 'rgba(127,127,127,0.15)' }}
          title={target}
          data-testid="link-target"
        >
          {target}
        </div>
        {!isFile && (
          <label className="mb-3 flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              checked={dontAsk}
              onChange={(e) => setDontAsk(e.target.checked)}
            />
            Don&apos;t show this again
          </label>
        )}
        <div className="flex justify-end gap-2">
          <button
            type="button"
            className="rounded border px-3 py-1 text-sm"
            style={{ borderColor: theme.brightBlack }}
            onClick={() => onChoose(false, false)}
          >
            Cancel
          </button>
          <button
            ref={openRef}
            type="button"
            className="rounded px-3 py-1 text-sm"
            style={{ background: theme.cursor, color: theme.background }}
            onClick={() => onChoose(true, dontAsk)}
          >
            Open link
          </button>
        </div>
      </div>
    </div>
  );
}
