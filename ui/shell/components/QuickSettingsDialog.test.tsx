// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DescribedDialogSpec } from '../../common/dialogs/describedDialogSpec';
import { getDefaultSettings } from '../../settings/defaults';
import { quickSettingsSpec } from '../model/quickSettings';
import { DescribedDialog } from './QuickSettingsDialog';

afterEach(cleanup);

const desc: DescribedDialogSpec = {
  id: 'sample',
  title: 'Sample',
  description: 'A line under the title',
  fields: [
    {
      id: 'shape',
      label: 'Shape',
      kind: 'select',
      value: 'round',
      options: [
        { value: 'round', label: 'Round' },
        { value: 'square', label: 'Square' },
      ],
    },
    {
      id: 'size',
      label: 'Size',
      kind: 'number',
      value: 12,
      min: 8,
      max: 32,
      step: 1,
      hint: 'Points',
    },
    { id: 'on', label: 'Switched on', kind: 'toggle', value: false },
    { id: 'name', label: 'Name', kind: 'text', value: 'first' },
  ],
  actions: [
    { id: 'cancel', label: 'Cancel', variant: 'outline' },
    { id: 'go', label: 'Go', primary: true },
  ],
};

const field = (id: string) => document.querySelector(`[data-field-id="${id}"]`) as HTMLInputElement;

describe('DescribedDialog', () => {
  it('edits select, number, toggle and text fields and submits the values with the action', () => {
    const onSubmit = vi.fn();
    render(<DescribedDialog open desc={desc} onSubmit={onSubmit} onOpenChange={() => {}} />);
    expect(screen.getByRole('dialog', { name: 'Sample' }).textContent).toContain(
      'A line under the title',
    );
    expect(screen.getByText('Points')).toBeTruthy();
    fireEvent.change(field('shape'), { target: { value: 'square' } });
    fireEvent.change(field('size'), { target: { value: '20' } });
    fireEvent.click(field('on'));
    fireEvent.change(field('name'), { target: { value: 'second' } });
    fireEvent.click(screen.getByRole('button', { name: 'Go' }));
    expect(onSubmit).toHaveBeenCalledWith('go', {
      shape: 'square',
      size: 20,
      on: true,
      name: 'second',
    });
  });

  it('reads an emptied number box as 0 and does not close itself', () => {
    const onSubmit = vi.fn();
    const onOpenChange = vi.fn();
    render(<DescribedDialog open desc={desc} onSubmit={onSubmit} onOpenChange={onOpenChange} />);
    fireEvent.change(field('size'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onSubmit).toHaveBeenCalledWith('cancel', {
      shape: 'round',
      size: 0,
      on: false,
      name: 'first',
    });
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).not.toBeNull();
  });

  it('gives the primary action the first keyboard focus', () => {
    render(
      <DescribedDialog
        open
        desc={quickSettingsSpec(getDefaultSettings())}
        onSubmit={() => {}}
        onOpenChange={() => {}}
      />,
    );
    expect(document.activeElement?.textContent).toBe('Apply');
  });

  it('asks to close on Escape', () => {
    const onOpenChange = vi.fn();
    render(<DescribedDialog open desc={desc} onSubmit={() => {}} onOpenChange={onOpenChange} />);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it('refills its values when the description changes while open, and when opened again', () => {
    const onSubmit = vi.fn();
    const base = getDefaultSettings();
    const view = render(
      <DescribedDialog
        open
        desc={quickSettingsSpec(base)}
        onSubmit={onSubmit}
        onOpenChange={() => {}}
      />,
    );
    fireEvent.change(field('cursorStyle'), { target: { value: 'bar' } });
    // Another window changed the font size meanwhile.
    view.rerender(
      <DescribedDialog
        open
        desc={quickSettingsSpec({ ...base, fontSize: 18 })}
        onSubmit={onSubmit}
        onOpenChange={() => {}}
      />,
    );
    expect(field('fontSize').value).toBe('18');
    expect(field('cursorStyle').value).toBe('block');
    fireEvent.change(field('cursorStyle'), { target: { value: 'underline' } });
    view.rerender(
      <DescribedDialog
        open={false}
        desc={quickSettingsSpec({ ...base, fontSize: 18 })}
        onSubmit={onSubmit}
        onOpenChange={() => {}}
      />,
    );
    view.rerender(
      <DescribedDialog
        open
        desc={quickSettingsSpec({ ...base, fontSize: 18 })}
        onSubmit={onSubmit}
        onOpenChange={() => {}}
      />,
    );
    expect(field('cursorStyle').value).toBe('block');
  });
});
