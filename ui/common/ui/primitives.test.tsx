// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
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
