import { describe, expect, it, vi } from 'vitest';
import {
  settleUnsaved,
  unsavedAnswer,
  unsavedBeforeCloseDialog,
  unsavedBeforeOpenDialog,
} from './describedDialog';

describe('unsaved-changes questions', () => {
  it('asks before opening over unsaved changes with the three answers in order', () => {
    const desc = unsavedBeforeOpenDialog('/home/me/src/main.rs');
    expect(desc.id).toBe('unsaved-before-open');
    expect(desc.description).toBe(
      'This pane has changes that are not saved. Opening main.rs will replace them.',
    );
    expect(desc.actions.map((a) => [a.id, a.label, a.variant])).toEqual([
      ['cancel', 'Cancel', 'outline'],
      ['discard', 'Discard', 'destructive'],
      ['save', 'Save and open', 'default'],
    ]);
  });

  it('asks the same way before closing the pane', () => {
    const desc = unsavedBeforeCloseDialog('notes.md');
    expect(desc.title).toBe('Unsaved changes');
    expect(desc.actions.map((a) => a.label)).toEqual(['Cancel', 'Discard', 'Save and close']);
  });

  it.each([
    ['discard', 'discard'],
    ['save', 'save'],
    ['cancel', 'cancel'],
    [undefined, 'cancel'],
    ['something else', 'cancel'],
  ])('reads the answer %j as %s', (id, answer) => {
    expect(unsavedAnswer(id)).toBe(answer);
  });

  it.each([
    // [answer, save result (undefined: no save function), goes ahead]
    ['cancel', true, false],
    ['discard', false, true],
    ['save', true, true],
    ['save', false, false],
    ['save', 'throws', false],
    ['save', undefined, true],
  ] as const)('%s with a save that gives %s goes ahead: %s', async (answer, saved, goes) => {
    const proceed = vi.fn();
    const save =
      saved === undefined
        ? undefined
        : vi.fn(async () => {
            if (saved === 'throws') throw new Error('disk full');
            return saved;
          });
    expect(await settleUnsaved(answer, save, proceed)).toBe(goes);
    expect(proceed).toHaveBeenCalledTimes(goes ? 1 : 0);
    if (answer === 'discard') expect(save).not.toHaveBeenCalled();
  });
});
