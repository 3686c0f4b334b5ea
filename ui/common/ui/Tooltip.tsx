import {
  cloneElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
} from 'react';
import { createPortal } from 'react-dom';
import { cn } from '../lib/cn';

/** How long the pointer rests on a control before its tooltip shows. */
export const tooltipDelayMs = 500;

/** Room between a control and its tooltip, and between a tooltip and the window's edge. */
const GAP = 6;

type Side = 'top' | 'right' | 'bottom' | 'left';

export interface TooltipProps {
  /** The tooltip's text; the control keeps its own accessible name. */
  text: string;
  /** The side of the control the tooltip appears on. */
  side?: Side;
  /** The one element the tooltip belongs to; it receives the pointer handlers. */
  children: ReactElement<TriggerProps>;
  className?: string;
}

interface TriggerProps {
  onPointerMove?: (event: ReactPointerEvent<HTMLElement>) => void;
  onPointerLeave?: (event: ReactPointerEvent<HTMLElement>) => void;
  'aria-describedby'?: string;
}

interface Box {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

const opposite: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

/**
 * Where a tooltip of `size` goes beside the control at `anchor` in a window of `view`: on `side`,
 * centred on the control, unless it does not fit there and does on the opposite side; then moved
 * along the control's edge to stay inside the window.
 */
export function placeTooltip(
  anchor: Box,
  size: { readonly width: number; readonly height: number },
  side: Side,
  view: { readonly width: number; readonly height: number },
): { left: number; top: number; side: Side } {
  const room = (s: Side) =>
    s === 'bottom'
      ? view.height - (anchor.top + anchor.height) - GAP - size.height - GAP
      : s === 'top'
        ? anchor.top - GAP - size.height - GAP
        : s === 'right'
          ? view.width - (anchor.left + anchor.width) - GAP - size.width - GAP
          : anchor.left - GAP - size.width - GAP;
  const chosen = room(side) < 0 && room(opposite[side]) >= 0 ? opposite[side] : side;
  const clamp = (at: number, length: number, limit: number) =>
    Math.max(GAP, Math.min(at, limit - GAP - length));
  if (chosen === 'top' || chosen === 'bottom') {
    const left = anchor.left + anchor.width / 2 - size.width / 2;
    return {
      left: clamp(left, size.width, view.width),
      top: chosen === 'bottom' ? anchor.top + anchor.height + GAP : anchor.top - GAP - size.height,
      side: chosen,
    };
  }
  const top = anchor.top + anchor.height / 2 - size.height / 2;
  return {
    left: chosen === 'right' ? anchor.left + anchor.width + GAP : anchor.left - GAP - size.width,
    top: clamp(top, size.height, view.height),
    side: chosen,
  };
}

/** Hides the tooltip on the screen now, so that only one shows at a time. */
let hideShown: (() => void) | null = null;

/**
 * The wait before a tooltip shows. One visit of the pointer to the control starts it once: moves
 * after that, or after a press ended it, do not start it again until the pointer has left.
 */
class RestDelay {
  private timer = 0;
  private started = false;

  /** Starts the wait unless this visit has; `over` runs when it has passed. */
  start(over: () => void) {
    if (this.started) return;
    this.started = true;
    window.clearTimeout(this.timer);
    this.timer = window.setTimeout(() => {
      this.timer = 0;
      over();
    }, tooltipDelayMs);
  }

  /** Stops the wait; with `visitOver` the next move starts it again. */
  stop(visitOver: boolean) {
    window.clearTimeout(this.timer);
    this.timer = 0;
    this.started = !visitOver;
  }
}

/**
 * A tooltip drawn by the page, for controls that would otherwise carry a `title` attribute: the
 * webview draws those as native tooltips that stay on screen over menus opened by a click and
 * after the control moved or changed. This one shows while the pointer rests on the control and
 * hides when the pointer leaves, on any press or key, when the window loses the focus and when
 * the control goes away. It does not open on focus, so a dialog handing the focus back to its
 * button leaves no tooltip behind. A tooltip inside another's control (a tab's close button)
 * takes the place of the outer one while the pointer is on it; one tooltip shows at a time.
 *
 * While hidden it adds no element and no component around the control, only two handlers: a tab
 * bar holds a dozen of these and draws them at start-up, when the page's thread is needed
 * elsewhere.
 */
export function Tooltip({ text, side = 'bottom', children, className }: TooltipProps) {
  // The control's element while the tooltip shows, else null.
  const [shownOn, setShownOn] = useState<HTMLElement | null>(null);
  // True while the wait runs or the tooltip shows.
  const [resting, setResting] = useState(false);
  const [delay] = useState(() => new RestDelay());
  const id = useId();

  /** Hides the tooltip; with `visitOver` it may show again without the pointer leaving first. */
  const hide = useCallback(
    (visitOver: boolean) => {
      delay.stop(visitOver);
      setResting(false);
      setShownOn(null);
    },
    [delay],
  );
  useEffect(() => () => delay.stop(true), [delay]);

  // A press, a key or the window losing the focus hides it until the pointer comes back.
  useEffect(() => {
    if (!resting) return undefined;
    const press = () => hide(false);
    // Capture, so a control that stops its press from spreading still hides the tooltip.
    window.addEventListener('pointerdown', press, true);
    window.addEventListener('keydown', press, true);
    window.addEventListener('blur', press);
    return () => {
      window.removeEventListener('pointerdown', press, true);
      window.removeEventListener('keydown', press, true);
      window.removeEventListener('blur', press);
    };
  }, [resting, hide]);

  useEffect(() => {
    if (!shownOn) return undefined;
    // One tooltip at a time.
    const shown = () => hide(false);
    hideShown?.();
    hideShown = shown;
    // A scroll that moves the control would leave the tooltip beside nothing.
    const scrolled = (event: Event) => {
      if (event.target instanceof Node && event.target.contains(shownOn)) hide(false);
    };
    window.addEventListener('scroll', scrolled, true);
    return () => {
      if (hideShown === shown) hideShown = null;
      window.removeEventListener('scroll', scrolled, true);
    };
  }, [shownOn, hide]);

  const { onPointerMove: ownMove, onPointerLeave: ownLeave } = children.props;
  const onPointerMove = (event: ReactPointerEvent<HTMLElement>) => {
    ownMove?.(event);
    if (event.pointerType === 'touch') return;
    const control = event.currentTarget;
    if ((event.target as Element).closest('[data-tooltip-trigger]') !== control) {
      // On a control inside this one that has a tooltip of its own.
      hide(true);
      return;
    }
    setResting(true);
    delay.start(() => {
      if (control.isConnected) setShownOn(control);
    });
  };
  const onPointerLeave = (event: ReactPointerEvent<HTMLElement>) => {
    ownLeave?.(event);
    hide(true);
  };

  return (
    <>
      {cloneElement(children, {
        'data-tooltip-trigger': '',
        'aria-describedby': shownOn ? id : children.props['aria-describedby'],
        onPointerMove,
        onPointerLeave,
      } as TriggerProps)}
      {shownOn && (
        <TooltipContent id={id} text={text} side={side} anchor={shownOn} className={className} />
      )}
    </>
  );
}

function TooltipContent(props: {
  id: string;
  text: string;
  side: Side;
  anchor: HTMLElement;
  className: string | undefined;
}) {
  const { id, text, side, anchor, className } = props;
  const content = useRef<HTMLDivElement>(null);
  const [placed, setPlaced] = useState<{ left: number; top: number; side: Side }>();

  useLayoutEffect(() => {
    const element = content.current;
    if (!element) return;
    setPlaced(
      placeTooltip(
        anchor.getBoundingClientRect(),
        { width: element.offsetWidth, height: element.offsetHeight },
        side,
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [anchor, side, text]);

  return createPortal(
    <div
      ref={content}
      id={id}
      role="tooltip"
      data-slot="tooltip"
      data-side={placed?.side ?? side}
      className={cn(
        'pointer-events-none fixed z-[100] max-w-80 rounded-md bg-neutral-900 px-2 py-1 text-xs break-words text-neutral-50 shadow-md',
        className,
      )}
      style={{
        left: placed?.left ?? 0,
        top: placed?.top ?? 0,
        visibility: placed ? 'visible' : 'hidden',
      }}
    >
      {text}
    </div>,
    document.body,
  );
}
