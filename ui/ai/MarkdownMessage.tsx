// An assistant message as Markdown (with the GitHub extensions). Every piece of HTML is
// sanitised; code blocks are drawn by React so they carry their copy and paste buttons; a link
// never navigates the page: its address goes to the checked `open_url` of the native side.
import DOMPurify from 'dompurify';
import { marked, type Token } from 'marked';
import { useMemo, type MouseEvent } from 'react';
import { isShellLanguage } from './terminalPaste';

export interface MarkdownActions {
  /** Present only while a terminal can take a paste. */
  onPaste?(code: string): void;
  onCopy(code: string): void;
  onOpenUrl(url: string): void;
}

const OPENABLE = /^(https?:|mailto:)/i;

function htmlOf(tokens: Token[]): string {
  return DOMPurify.sanitize(marked.parser(tokens, { gfm: true, async: false }));
}

export function MarkdownMessage({ text, actions }: { text: string; actions: MarkdownActions }) {
  // Runs of ordinary tokens become one HTML block; each code block stands alone.
  const blocks = useMemo(() => {
    const out: ({ kind: 'html'; html: string } | { kind: 'code'; lang: string; code: string })[] =
      [];
    let run: Token[] = [];
    const flush = () => {
      if (run.length > 0) out.push({ kind: 'html', html: htmlOf(run) });
      run = [];
    };
    for (const token of marked.lexer(text, { gfm: true })) {
      if (token.type === 'code') {
        flush();
        out.push({
          kind: 'code',
          lang: (token.lang as string | undefined) ?? '',
          code: token.text as string,
        });
      } else run.push(token);
    }
    flush();
    return out;
  }, [text]);

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const link = (event.target as Element).closest('a');
    if (link === null) return;
    event.preventDefault();
    const href = link.getAttribute('href') ?? '';
    if (OPENABLE.test(href)) actions.onOpenUrl(href);
  };

  return (
    <div className="ai-markdown text-sm leading-relaxed" onClick={onClick}>
      {blocks.map((block, i) =>
        block.kind === 'html' ? (
          <div key={i} dangerouslySetInnerHTML={{ __html: block.html }} />
        ) : (
          <div key={i} className="ai-code-block">
            <div className="flex items-center gap-2 px-2 py-1 text-xs">
              <span className="flex-1 opacity-70">{block.lang === '' ? 'code' : block.lang}</span>
              <button type="button" onClick={() => actions.onCopy(block.code)}>
                Copy
              </button>
              {actions.onPaste && isShellLanguage(block.lang) && (
                <button type="button" onClick={() => actions.onPaste?.(block.code)}>
                  Paste into terminal
                </button>
              )}
            </div>
            <pre className="overflow-x-auto p-2 text-xs">
              <code>{block.code}</code>
            </pre>
          </div>
        ),
      )}
    </div>
  );
}
