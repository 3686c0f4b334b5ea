// The small notice that shows the strokes of a chord being typed, above the window's bottom edge.
import { formatPendingChord, type KeyStroke } from '../../common/keybindings/keyMatching';

export function PendingChordNotice({ strokes }: { strokes: readonly KeyStroke[] | undefined }) {
  if (strokes === undefined || strokes.length === 0) return null;
  return (
    <div
      data-testid="pending-chord"
      className="bg-background/95 text-foreground pointer-events-none fixed bottom-4 left-1/2 z-50 -translate-x-1/2 rounded-full border px-3 py-1 text-xs font-medium backdrop-blur"
    >
      {formatPendingChord(strokes)}
    </div>
  );
}
