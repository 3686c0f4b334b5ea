import { describe, expect, it, vi } from 'vitest';
import type { DescribedDialogSpec } from '../common/dialogs/describedDialogSpec';
import { createRemoteDialogs, type RemoteDialogSurface } from './remoteDialogs';

const desc = (id: string, title = 'A dialog'): DescribedDialogSpec => ({
  id,
  title,
  fields: [
    { id: 'size', label: 'Size', kind: 'number', value: 14, min: 8, max: 32 },
    {
      id: 'style',
      label: 'Style',
      kind: 'select',
      value: 'block',
      options: [
        { value: 'block', label: 'Block' },
        { value: 'bar', label: 'Bar' },
      ],
    },
    { id: 'blink', label: 'Blink', kind: 'toggle', value: true },
    { id: 'note', label: 'Note', kind: 'text', value: '' },
  ],
  actions: [
    { id: 'cancel', label: 'Cancel', variant: 'outline' },
    { id: 'apply', label: 'Apply', primary: true },
  ],
});

/** A surface that keeps what it shows, as the remote-control hub would. */
function fakeSurface() {
  const shown: {
    desc: DescribedDialogSpec;
    answer: (a: { action: unknown; values: unknown }) => void;
    dismissed: boolean;
  }[] = [];
  const surface: RemoteDialogSurface = {
    show(s, answer) {
      const entry = { desc: s, answer, dismissed: false };
      shown.push(entry);
      return () => {
        entry.dismissed = true;
      };
    },
  };
  return { surface, shown };
}

describe('remote dialog offers', () => {
  it('queues offers until a surface is installed, then shows them in order', () => {
    const dialogs = createRemoteDialogs();
    dialogs.presentRemoteDialog(desc('a'), () => {});
    dialogs.presentRemoteDialog(desc('b'), () => {});
    const { surface, shown } = fakeSurface();
    dialogs.installDialogSurface(surface);
    expect(shown.map((s) => s.desc.id)).toEqual(['a', 'b']);
  });

  it('withdrawing removes the offer from the queue and dismisses the shown copy', () => {
    const dialogs = createRemoteDialogs();
    const { surface, shown } = fakeSurface();
    const withdrawQueued = dialogs.presentRemoteDialog(desc('queued'), () => {});
    withdrawQueued();
    dialogs.installDialogSurface(surface);
    expect(shown).toEqual([]);
    const withdraw = dialogs.presentRemoteDialog(desc('shown'), () => {});
    expect(dialogs.pendingDialogIds()).toEqual(['shown']);
    withdraw();
    expect(shown[0]?.dismissed).toBe(true);
    expect(dialogs.pendingDialogIds()).toEqual([]);
  });

  it('keeps at most one offer per dialog id: a new offer withdraws the older one', () => {
    const dialogs = createRemoteDialogs();
    const { surface, shown } = fakeSurface();
    dialogs.installDialogSurface(surface);
    const first = vi.fn();
    const second = vi.fn();
    dialogs.presentRemoteDialog(desc('quick-settings', 'old'), first);
    dialogs.presentRemoteDialog(desc('other'), () => {});
    dialogs.presentRemoteDialog(desc('quick-settings', 'new'), second);
    expect(dialogs.pendingDialogIds()).toEqual(['other', 'quick-settings']);
    expect(shown[0]?.dismissed).toBe(true);
    // The viewer answers the stale copy: nobody hears it.
    shown[0]?.answer({ action: 'apply', values: {} });
    expect(first).not.toHaveBeenCalled();
    shown[2]?.answer({ action: 'apply', values: {} });
    expect(second).toHaveBeenCalledOnce();
  });

  it('checks an answer against the description and settles the offer', () => {
    const dialogs = createRemoteDialogs();
    const { surface, shown } = fakeSurface();
    dialogs.installDialogSurface(surface);
    const onAnswer = vi.fn();
    dialogs.presentRemoteDialog(desc('d'), onAnswer);
    shown[0]?.answer({ action: 'delete-everything', values: {} });
    expect(onAnswer).not.toHaveBeenCalled();
    shown[0]?.answer({
      action: 'apply',
      values: { size: 99, style: 'beam', blink: 'yes', note: 'x'.repeat(3000), extra: 1 },
    });
    expect(onAnswer).toHaveBeenCalledWith({
      action: 'apply',
      values: { size: 32, style: 'block', blink: true, note: 'x'.repeat(2000) },
    });
    expect(dialogs.pendingDialogIds()).toEqual([]);
    // A second answer to the settled offer is dropped.
    shown[0]?.answer({ action: 'apply', values: {} });
    expect(onAnswer).toHaveBeenCalledOnce();
  });
});
