import { useEffect, useRef } from 'react';
import type { DescribedDialogSpec, DialogAnswer } from '../../common/dialogs/describedDialogSpec';
import { presentRemoteDialog } from '../../remote/remoteDialogs';

/**
 * Offers a dialog to remote viewers while `desc` is set: a changed description replaces the
 * offer (so a viewer never answers an older copy), and clearing it, or unmounting, withdraws it.
 * The answer handler is given the copy the viewer answered.
 */
export function useRemoteDialogMirror(
  desc: DescribedDialogSpec | undefined,
  onAnswer: (answer: DialogAnswer, offered: DescribedDialogSpec) => void,
  present: typeof presentRemoteDialog = presentRemoteDialog,
): void {
  const handler = useRef(onAnswer);
  useEffect(() => {
    handler.current = onAnswer;
  });
  const key = desc === undefined ? undefined : JSON.stringify(desc);
  useEffect(() => {
    if (key === undefined) return undefined;
    const offered = JSON.parse(key) as DescribedDialogSpec;
    return present(offered, (answer) => handler.current(answer, offered));
  }, [key, present]);
}
