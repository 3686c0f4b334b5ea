// The pane's links: the underline under the hovered link and Ctrl+click (Cmd+click on a Mac)
// to open it through the system opener after the warning.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/commands';
import type { ThemeRecord } from '../../settings/themes';
import type { TerminalScreen } from '../core/TerminalScreen';
import { ExternalLinkWarning } from './ExternalLinkWarning';
import { imagePreviewTarget, previewPosition } from './imagePreview';
import { linkAt, linkText, type LinkHit } from './linkAt';
import { openLink } from './openLink';

export interface LinkView {
  cellAt(x: number, y: number): { row: number; col: number } | null;
  cellWidth(): number;
  cellHeight(): number;
  rowTop(row: number): number;
}

interface Question {
  target: string;
  shownText?: string;
  answer(open: boolean, dontAskAgain: boolean): void;
}

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

interface Preview {
  label: string;
  x: number;
  y: number;
  status: 'detected' | 'loaded' | 'error';
  src?: string;
}

export function useTerminalLinks(
  screen: TerminalScreen,
  view: LinkView,
  focusInput: () => void,
  initialCwd: string | null = null,
) {
  const [hover, setHover] = useState<LinkHit | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const previewRef = useRef<{ generation: number; label: string }>({ generation: 0, label: '' });
  const cacheRef = useRef(new Map<string, string>());
  const readingRef = useRef(new Set<string>());
  const hoverRef = useRef<LinkHit | null>(null);
  const [question, setQuestion] = useState<Question | null>(null);

  const update = useCallback((hit: LinkHit | null) => {
    const old = hoverRef.current;
    const same =
      old === hit ||
      (old !== null &&
        hit !== null &&
        old.row === hit.row &&
        old.start === hit.start &&
        old.end === hit.end &&
        old.target === hit.target);
    if (same) return;
    hoverRef.current = hit;
    setHover(hit);
  }, []);

  const hitAt = useCallback(
    (x: number, y: number): LinkHit | null => {
      const cell = view.cellAt(x, y);
      return cell ? linkAt(screen, cell.row, cell.col) : null;
    },
    [screen, view],
  );

  const hidePreview = useCallback(() => {
    previewRef.current = { generation: previewRef.current.generation + 1, label: '' };
    setPreview(null);
  }, []);

  /** Local images under the pointer float a preview; a web image is never fetched. */
  const updatePreview = useCallback(
    (hit: LinkHit | null, clientX: number, clientY: number) => {
      const target = hit ? imagePreviewTarget(hit.target, screen.cwd || initialCwd) : null;
      if (!target) {
        if (previewRef.current.label !== '') hidePreview();
        return;
      }
      const current = previewRef.current;
      if (current.label === target.label) {
        setPreview((p) =>
          p && (Math.abs(p.x - clientX) >= 2 || Math.abs(p.y - clientY) >= 2)
            ? { ...p, x: clientX, y: clientY }
            : p,
        );
        return;
      }
      const generation = current.generation + 1;
      previewRef.current = { generation, label: target.label };
      const cached = cacheRef.current.get(target.path);
      setPreview({
        label: target.label,
        x: clientX,
        y: clientY,
        status: cached ? 'loaded' : 'detected',
        src: cached,
      });
      if (cached || readingRef.current.has(target.path)) return;
      readingRef.current.add(target.path);
      const still = () => previewRef.current.generation === generation;
      invoke('read_image_preview', { path: target.path })
        .then(
          (url) => {
            cacheRef.current.set(target.path, url);
            if (still()) setPreview((p) => (p ? { ...p, status: 'loaded', src: url } : p));
          },
          () => {
            if (still()) setPreview((p) => (p ? { ...p, status: 'error', src: undefined } : p));
          },
        )
        .finally(() => readingRef.current.delete(target.path));
    },
    [screen, initialCwd, hidePreview],
  );

  /** Pointer moves over the canvas; `selecting` while a selection drag is going on. */
  const onPointerMove = useCallback(
    (x: number, y: number, selecting: boolean, clientX = 0, clientY = 0) => {
      const hit = selecting ? null : hitAt(x, y);
      update(hit);
      updatePreview(hit, clientX, clientY);
    },
    [update, hitAt, updatePreview],
  );
  const clear = useCallback(() => {
    update(null);
    hidePreview();
  }, [update, hidePreview]);

  /** A primary press: true when it opened (asked to open) a link, so nothing else handles it. */
  const onPointerDown = useCallback(
    (x: number, y: number, button: number, modifier: boolean): boolean => {
      if (button !== 0 || !modifier) return false;
      const hit = hitAt(x, y);
      if (!hit) return false;
      const cells = screen.getBufferRow(screen.screenToBuffer(hit.row));
      const printed = linkText(screen, hit);
      const isOsc8 = (cells?.[hit.start]?.attrs.url ?? '') !== '';
      const shownText = isOsc8 && printed.trim() !== hit.target ? printed : undefined;
      void openLink(hit.target, {
        confirm: (target) =>
          new Promise((resolve) =>
            setQuestion({
              target,
              shownText,
              answer: (open, dontAskAgain) => {
                setQuestion(null);
                if (!open) focusInput();
                resolve({ open, dontAskAgain });
              },
            }),
          ),
        openUrl: (url) => invoke('open_url', { url }),
        storage: localStore(),
        logError: (message, error) => console.error(message, error),
      });
      return true;
    },
    [hitAt, screen, focusInput],
  );

  const render = (theme: ThemeRecord, pixelOffset: number): ReactNode => (
    <>
      {hover && (
        <div
          className="pointer-events-none absolute"
          data-testid="link-hover"
          style={{
            left: hover.start * view.cellWidth(),
            top: view.rowTop(hover.row) + pixelOffset,
            width: Math.max(view.cellWidth(), (hover.end - hover.start) * view.cellWidth()),
            height: view.cellHeight(),
            boxShadow: `inset 0 -1px 0 ${theme.cursor}`,
            opacity: 0.9,
          }}
        />
      )}
      {preview && <ImagePreviewPopup key={preview.label} preview={preview} />}
      {question && (
        <ExternalLinkWarning
          theme={theme}
          target={question.target}
          shownText={question.shownText}
          onChoose={question.answer}
        />
      )}
    </>
  );

  return { onPointerMove, onPointerDown, clear, render };
}

function ImagePreviewPopup({ preview }: { preview: Preview }) {
  const [aspect, setAspect] = useState(1.5);
  const [failed, setFailed] = useState(false);
  const status = failed ? 'error' : preview.status;
  const { left, top } = previewPosition(
    preview.x,
    preview.y,
    window.innerWidth,
    window.innerHeight,
  );
  const clamped = Math.min(5, Math.max(0.2, aspect));
  const box =
    clamped >= 300 / 240
      ? { width: 300, height: 300 / clamped }
      : { width: 240 * clamped, height: 240 };
  return (
    <div
      className="pointer-events-none fixed z-50"
      style={{ left, top, maxWidth: 320 }}
      data-testid="image-preview"
    >
      <div
        style={{
          ...box,
          borderRadius: 6,
          overflow: 'hidden',
          background: status === 'error' ? 'rgba(120,120,120,0.34)' : 'rgba(127,127,127,0.22)',
        }}
      >
        {status === 'loaded' && preview.src && (
          <img
            src={preview.src}
            alt=""
            style={{ width: '100%', height: '100%', objectFit: 'contain' }}
            onLoad={(event) => {
              const { naturalWidth, naturalHeight } = event.currentTarget;
              if (naturalHeight > 0 && Math.abs(naturalWidth / naturalHeight - aspect) >= 0.01)
                setAspect(naturalWidth / naturalHeight);
            }}
            onError={() => setFailed(true)}
          />
        )}
      </div>
      <div className="truncate font-mono text-xs">
        {status === 'loaded' ? preview.label : `${status}: ${preview.label}`}
      </div>
    </div>
  );
}
