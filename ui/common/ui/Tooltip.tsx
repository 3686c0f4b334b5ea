import * as TooltipPrimitive from '@radix-ui/react-tooltip';
import { useEffect, useState, type ReactElement } from 'react';
import { cn } from '../lib/cn';

/** How long the pointer rests on a control before its tooltip shows. */
export const tooltipDelayMs = 500;

export interface TooltipProps {
  /** The tooltip's text; the control keeps its own accessible name. */
  text: string;
  /** The side of the control the tooltip appears on. */
  side?: 'top' | 'right' | 'bottom' | 'left';
  /** The one element the tooltip belongs to; it receives the pointer handlers. */
  children: ReactElement;
  className?: string;
}

/**
 * A tooltip drawn by the page, for controls that would otherwise carry a `title` attribute: the
 * webview draws those as native tooltips that stay on screen over menus opened by a click and
 * after the control moved or changed. This one shows while the pointer rests on the control and
 * hides when the pointer leaves, on any press or key, when the window loses the focus and when
 * the control goes away. It does not open on focus, so a dialog handing the focus back to its
 * button leaves no tooltip behind. A tooltip inside another's control (a tab's close button)
 * takes the place of the outer one while the pointer is on it.
 */
export function Tooltip({ text, side = 'bottom', children, className }: TooltipProps) {
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    // Capture, so a control that stops its press from spreading still hides the tooltip.
    window.addEventListener('pointerdown', close, true);
    window.addEventListener('keydown', close, true);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('pointerdown', close, true);
      window.removeEventListener('keydown', close, true);
      window.removeEventListener('blur', close);
    };
  }, [open]);

  return (
    <TooltipPrimitive.Provider delayDuration={tooltipDelayMs} disableHoverableContent>
      <TooltipPrimitive.Root open={open} onOpenChange={setOpen}>
        <TooltipPrimitive.Trigger
          asChild
          data-tooltip-trigger=""
          onPointerMove={(event) => {
            const inner = (event.target as Element).closest('[data-tooltip-trigger]');
            // A default-prevented move is ignored by the trigger; pointer moves have no default.
            if (inner !== event.currentTarget) event.preventDefault();
          }}
          onFocus={(event) => event.preventDefault()}
        >
          {children}
        </TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content
            data-slot="tooltip"
            side={side}
            sideOffset={6}
            collisionPadding={6}
            className={cn(
              'pointer-events-none z-[100] max-w-80 rounded-md bg-neutral-900 px-2 py-1 text-xs break-words text-neutral-50 shadow-md',
              className,
            )}
          >
            {text}
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
