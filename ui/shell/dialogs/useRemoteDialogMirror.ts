import { useEffect, useRef } from 'react';
import type { DescribedDialogSpec, DialogAnswer } from '../../common/dialogs/describedDialogSpec';
import { presentRemoteDialog } from '../../remote/remoteDialogs';

/**
 * Offers a dialog to remote viewers while `spec` is set: a changed description replaces the
 * offer (so a viewer never answers an older copy), and clearing it, or unmounting, withdraws it.
 * The answer handler is given the copy the viewer answered.
 */
export function useRemoteDialogMirror(
  spec: DescribedDialogSpec | undefined,
  onAnswer: (answer: DialogAnswer, offered: DescribedDialogSpec) => void,
  present: typeof presentRemoteDialog = presentRemoteDialog,
): void {
  const handler = useRef(onAnswer);
  useEffect(() => {
    handler.current = onAnswer;
  });
  const key = spec === undefined ? undefined : JSON.stringify(spec);
  useEffect(() => {
    if (key === undefined) return undefined;
    const offered = JSON.parse(key) as DescribedDialogSpec;
    return present(offered, (answer) => handler.current(answer, offered));
  }, [key, present]);
}
