// Draws Markdown rows again above the terminal's canvas: larger headings, rules, code, tables
// and inline formatting. The terminal's content is not changed; the overlay only covers rows.
import type { ReactNode } from 'react';
import type { ThemeRecord } from '../../settings/themes';
import { HEADING_FONT_SCALE, HEADING_FONT_WEIGHT, inlinePieces } from './classifyMarkdownRows';
import type { OverlayRow } from './MarkdownLayout';

function Inline({ text, fontFamily }: { text: string; fontFamily: string }) {
  return (
    <>
      {inlinePieces(text).map((piece, i) =>
        piece.style === 'bold' ? (
          <span key={i} style={{ fontWeight: 700 }}>
            {piece.text}
          </span>
        ) : piece.style === 'italic' ? (
          <span key={i} style={{ fontStyle: 'italic' }}>
            {piece.text}
          </span>
        ) : piece.style === 'code' ? (
          <span
            key={i}
            style={{
              fontFamily,
              background: 'rgba(127,127,127,0.18)',
              padding: '1px 5px',
              borderRadius: 3,
            }}
          >
            {piece.text}
          </span>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </>
  );
}

function tableCells(text: string): string[] {
  let t = text.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

export interface MarkdownRowOverlayProps {
  row: OverlayRow;
  theme: ThemeRecord;
  fontFamily: string;
  fontSize: number;
}

export function MarkdownRowOverlay({ row, theme, fontFamily, fontSize }: MarkdownRowOverlayProps) {
  const box: React.CSSProperties = {
    position: 'absolute',
    left: 0,
    right: 0,
    top: row.top,
    height: row.height,
    lineHeight: `${row.height}px`,
    background: theme.background,
    color: theme.foreground,
    fontFamily,
    fontSize,
    overflow: 'hidden',
    display: 'flex',
    alignItems: 'center',
    whiteSpace: 'nowrap',
  };
  let content: ReactNode;
  const kind = row.kind;
  if (kind in HEADING_FONT_SCALE) {
    box.fontSize = fontSize * (HEADING_FONT_SCALE[kind] ?? 1);
    box.fontWeight = HEADING_FONT_WEIGHT[kind] ?? 700;
    content = <Inline text={row.text} fontFamily={fontFamily} />;
  } else if (kind === 'hr') {
    box.opacity = 0.6;
    box.fontWeight = 400;
    content = row.text;
  } else if (kind === 'code-fence' || kind === 'code-block') {
    box.padding = '0 6px';
    const fence = kind === 'code-fence';
    content = (
      <span
        style={{
          background: 'rgba(127,127,127,0.10)',
          padding: '0 4px',
          borderRadius: fence ? 3 : 0,
          opacity: fence ? 0.65 : 1,
          whiteSpace: 'pre',
        }}
      >
        {row.text}
      </span>
    );
  } else if (kind === 'table-sep') {
    content = (
      <div
        style={{ height: 1, margin: '0 4px', flex: 1, background: theme.foreground, opacity: 0.35 }}
      />
    );
  } else if (kind === 'table-header' || kind === 'table-row') {
    const cells = tableCells(row.text);
    content = (
      <div
        style={{
          display: 'grid',
          gridTemplateColumns: `repeat(${cells.length}, minmax(0, 1fr))`,
          gap: 8,
          padding: '0 4px',
          width: '100%',
          fontWeight: kind === 'table-header' ? 700 : 400,
        }}
      >
        {cells.map((cell, i) => (
          <span key={i} style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>
            <Inline text={cell} fontFamily={fontFamily} />
          </span>
        ))}
      </div>
    );
  } else content = <Inline text={row.text} fontFamily={fontFamily} />;
  return (
    <div style={box} data-md-kind={kind}>
      {content}
    </div>
  );
}

export function MarkdownOverlay({
  rows,
  offset,
  ...rest
}: { rows: readonly OverlayRow[]; offset: number } & Omit<MarkdownRowOverlayProps, 'row'>) {
  if (rows.length === 0) return null;
  return (
    <div
      className="pendra-md-overlay pointer-events-none absolute inset-0"
      aria-hidden="true"
      style={offset !== 0 ? { transform: `translateY(${offset}px)` } : undefined}
    >
      {rows.map((row) => (
        <MarkdownRowOverlay key={`${row.row}`} row={row} {...rest} />
      ))}
    </div>
  );
}
