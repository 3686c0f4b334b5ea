// @vitest-environment jsdom
import { cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DescribedDialogSpec } from '../../common/dialogs/describedDialogSpec';
import { createRemoteDialogs, type RemoteDialogSurface } from '../../remote/remoteDialogs';
import { getDefaultSettings } from '../../settings/defaults';
import {
  changedDialogValues,
  quickSettingsSpec,
  sanitizeQuickSettings,
} from '../model/quickSettings';
import { useRemoteDialogMirror } from './useRemoteDialogMirror';

afterEach(cleanup);

function viewer() {
  const dialogs = createRemoteDialogs();
  const shown: {
    desc: DescribedDialogSpec;
    answer: (a: { action: unknown; values: unknown }) => void;
  }[] = [];
  const surface: RemoteDialogSurface = {
    show(desc, answer) {
      shown.push({ desc, answer });
      return () => {};
    },
  };
  dialogs.installDialogSurface(surface);
  return { dialogs, shown };
}

describe('the mirror of a shell dialog', () => {
  it('is withdrawn when the local dialog closes and on unmount', () => {
    const { dialogs } = viewer();
    const desc = quickSettingsSpec(getDefaultSettings());
    const view = renderHook(
      ({ open }) =>
        useRemoteDialogMirror(open ? desc : undefined, () => {}, dialogs.presentRemoteDialog),
      {
        initialProps: { open: true },
      },
    );
    expect(dialogs.pendingDialogIds()).toEqual(['quick-settings']);
    view.rerender({ open: false });
    expect(dialogs.pendingDialogIds()).toEqual([]);
    view.rerender({ open: true });
    expect(dialogs.pendingDialogIds()).toEqual(['quick-settings']);
    view.unmount();
    expect(dialogs.pendingDialogIds()).toEqual([]);
  });

  // A viewer's copy offered before the settings changed elsewhere wrote its old values back.
  it('follows the settings while open, and a stale Apply writes only what the viewer changed', () => {
    const { dialogs, shown } = viewer();
    const onAnswer = vi.fn();
    const base = getDefaultSettings();
    const view = renderHook(
      ({ fontSize }) =>
        useRemoteDialogMirror(
          quickSettingsSpec({ ...base, fontSize }),
          onAnswer,
          dialogs.presentRemoteDialog,
        ),
      { initialProps: { fontSize: 14 } },
    );
    // The settings window sets 20 while the viewer's copy shows 14.
    view.rerender({ fontSize: 20 });
    expect(shown.map((s) => s.desc.fields?.[1]?.value)).toEqual([14, 20]);
    expect(dialogs.pendingDialogIds()).toEqual(['quick-settings']);
    // The old copy is gone: its answer reaches nobody.
    shown[0]?.answer({
      action: 'apply',
      values: { theme: 'pendra', fontSize: 14, cursorStyle: 'bar', cursorBlink: true },
    });
    expect(onAnswer).not.toHaveBeenCalled();
    // An answer to the current copy is handed over with the copy it answered.
    shown[1]?.answer({
      action: 'apply',
      values: { theme: 'pendra', fontSize: 20, cursorStyle: 'bar', cursorBlink: true },
    });
    const [answer, offered] = onAnswer.mock.calls[0] as [
      { action: string; values: Record<string, unknown> },
      DescribedDialogSpec,
    ];
    expect(sanitizeQuickSettings(changedDialogValues(offered, answer.values as never))).toEqual({
      cursorStyle: 'bar',
    });
  });
});
