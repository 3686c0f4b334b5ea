// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Button } from './Button';
import { Checkbox } from './Checkbox';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from './Dialog';
import { Label } from './Label';
import { placeTooltip, Tooltip, tooltipDelayMs } from './Tooltip';

afterEach(cleanup);

const classes = (element: Element) => element.className.split(/\s+/);

describe('Button', () => {
  it.each([
    [{}, ['h-8', 'bg-primary']],
    [{ variant: 'outline', size: 'sm' }, ['h-7', 'border', 'bg-background']],
    [{ variant: 'destructive', size: 'icon-xs' }, ['size-6', 'text-destructive']],
    [{ variant: 'link', size: 'lg' }, ['h-9', 'text-primary']],
  ] as const)('%j has the look %j', (look, want) => {
    render(<Button {...look}>Go</Button>);
    const button = screen.getByRole('button', { name: 'Go' });
    expect(button.dataset['slot']).toBe('button');
    expect(classes(button)).toEqual(expect.arrayContaining([...want]));
  });

  it('lets extra classes override the look and passes props through', () => {
    const onClick = vi.fn();
    render(
      <Button className="h-10" onClick={onClick} disabled>
        Go
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Go' });
    expect(classes(button)).toContain('h-10');
    expect(classes(button)).not.toContain('h-8');
    expect((button as HTMLButtonElement).disabled).toBe(true);
  });

  it('gives its look to a child element with asChild', () => {
    render(
      <Button asChild variant="ghost">
        <a href="#settings">Settings</a>
      </Button>,
    );
    const link = screen.getByRole('link', { name: 'Settings' });
    expect(link.dataset['slot']).toBe('button');
    expect(classes(link)).toContain('hover:bg-muted');
  });
});

describe('Checkbox and Label', () => {
  it('toggles from its label and shows the indicator only when checked', () => {
    const onChange = vi.fn();
    render(
      <>
        <Checkbox id="remember" onCheckedChange={onChange} />
        <Label htmlFor="remember">Remember</Label>
      </>,
    );
    const box = screen.getByRole('checkbox');
    expect(box.dataset['slot']).toBe('checkbox');
    expect(screen.getByText('Remember').dataset['slot']).toBe('label');
    expect(box.querySelector('[data-slot="checkbox-indicator"]')).toBeNull();

    fireEvent.click(screen.getByText('Remember'));
    expect(onChange).toHaveBeenLastCalledWith(true);
    expect(box.getAttribute('data-state')).toBe('checked');
    expect(box.querySelector('[data-slot="checkbox-indicator"]')).not.toBeNull();
  });
});

describe('Dialog', () => {
  function renderDialog(props: { closeCross?: boolean; footerClose?: boolean }) {
    const onOpenChange = vi.fn();
    render(
      <Dialog open onOpenChange={onOpenChange}>
        <DialogContent showCloseButton={props.closeCross}>
          <DialogHeader>
            <DialogTitle>Rename</DialogTitle>
            <DialogDescription>Give the tab a name.</DialogDescription>
          </DialogHeader>
          <DialogFooter showCloseButton={props.footerClose}>
            <Button>Save</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>,
    );
    return onOpenChange;
  }

  it('marks every part and closes from its close cross', () => {
    const onOpenChange = renderDialog({});
    const dialog = screen.getByRole('dialog', { name: 'Rename' });
    expect(dialog.dataset['slot']).toBe('dialog-content');
    const slots = [...document.querySelectorAll('[data-slot]')].map((e) =>
      e.getAttribute('data-slot'),
    );
    expect(slots).toEqual(
      expect.arrayContaining([
        'dialog-overlay',
        'dialog-content',
        'dialog-header',
        'dialog-title',
        'dialog-description',
        'dialog-footer',
        'dialog-close',
      ]),
    );
    expect(screen.getByText('Give the tab a name.').id).toBe(
      dialog.getAttribute('aria-describedby'),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it('leaves the cross out on request and can put a Close button in the footer', () => {
    renderDialog({ closeCross: false });
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    cleanup();

    const onOpenChange = renderDialog({ closeCross: false, footerClose: true });
    const footerClose = screen.getByRole('button', { name: 'Close' });
    expect(footerClose.closest('[data-slot="dialog-footer"]')).not.toBeNull();
    fireEvent.click(footerClose);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});

describe('Tooltip', () => {
  const shown = () => [...document.querySelectorAll('[role="tooltip"]')].map((e) => e.textContent);
  const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
  const controls = () => {
    render(
      <>
        <Tooltip text="New Tab">
          <button type="button">+</button>
        </Tooltip>
        <Tooltip text="Settings">
          <button type="button">S</button>
        </Tooltip>
      </>,
    );
    return {
      plus: screen.getByRole('button', { name: '+' }),
      gear: screen.getByRole('button', { name: 'S' }),
    };
  };

  it('shows after the pointer has rested for the delay, one at a time, and not on focus', () => {
    vi.useFakeTimers();
    try {
      const { plus, gear } = controls();
      fireEvent.focus(plus);
      wait(2 * tooltipDelayMs);
      expect(shown()).toEqual([]);

      fireEvent.pointerMove(plus);
      wait(tooltipDelayMs - 1);
      expect(shown()).toEqual([]);
      wait(1);
      expect(shown()).toEqual(['New Tab']);
      const tip = document.querySelector('[role="tooltip"]')!;
      expect(plus.getAttribute('aria-describedby')).toBe(tip.id);

      // Leaving without a pointer-leave on the first (it was under a menu, say).
      fireEvent.pointerMove(gear);
      wait(tooltipDelayMs);
      expect(shown()).toEqual(['Settings']);
      expect(plus.getAttribute('aria-describedby')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('stays hidden after a press until the pointer has left and come back', () => {
    vi.useFakeTimers();
    try {
      const { plus } = controls();
      fireEvent.pointerMove(plus);
      wait(tooltipDelayMs);
      fireEvent.pointerDown(plus);
      expect(shown()).toEqual([]);
      fireEvent.pointerMove(plus);
      wait(2 * tooltipDelayMs);
      expect(shown()).toEqual([]);

      fireEvent.pointerLeave(plus);
      fireEvent.pointerMove(plus);
      // A key while the delay runs keeps it from showing.
      fireEvent.keyDown(window, { key: 'a' });
      wait(2 * tooltipDelayMs);
      expect(shown()).toEqual([]);
      fireEvent.pointerLeave(plus);
      fireEvent.pointerMove(plus);
      wait(tooltipDelayMs);
      expect(shown()).toEqual(['New Tab']);
    } finally {
      vi.useRealTimers();
    }
  });

  // A 100 x 20 control in a 1000 x 600 window; the tooltip is 80 x 24.
  const size = { width: 80, height: 24 };
  const view = { width: 1000, height: 600 };
  it.each([
    ['below, centred', { left: 400, top: 100 }, 'bottom', { left: 410, top: 126, side: 'bottom' }],
    ['above, centred', { left: 400, top: 100 }, 'top', { left: 410, top: 70, side: 'top' }],
    ['to the right', { left: 400, top: 100 }, 'right', { left: 506, top: 98, side: 'right' }],
    ['to the left', { left: 400, top: 100 }, 'left', { left: 314, top: 98, side: 'left' }],
    [
      'above when the bottom edge is near',
      { left: 400, top: 560 },
      'bottom',
      { left: 410, top: 530, side: 'top' },
    ],
    [
      'below when the top edge is near',
      { left: 400, top: 10 },
      'top',
      { left: 410, top: 36, side: 'bottom' },
    ],
    [
      'left when the right edge is near',
      { left: 890, top: 100 },
      'right',
      { left: 804, top: 98, side: 'left' },
    ],
    [
      'inside the left edge',
      { left: -30, top: 100 },
      'bottom',
      { left: 6, top: 126, side: 'bottom' },
    ],
    ['inside the right edge', { left: 950, top: 100 }, 'top', { left: 914, top: 70, side: 'top' }],
    [
      'inside the bottom edge, beside',
      { left: 0, top: 585 },
      'right',
      { left: 106, top: 570, side: 'right' },
    ],
  ] as const)('goes %s', (_what, at, side, want) => {
    expect(placeTooltip({ ...at, width: 100, height: 20 }, size, side, view)).toEqual(want);
  });

  it('keeps its side when neither side has room', () => {
    const tall = { width: 80, height: 590 };
    expect(
      placeTooltip({ left: 400, top: 300, width: 100, height: 20 }, tall, 'bottom', view).side,
    ).toBe('bottom');
  });
});
