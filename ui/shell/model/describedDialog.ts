// Questions described as data, so the same record can be drawn in the window and offered to a
// remote viewer. The two unsaved-changes questions of editor panes live here.
import type { DescribedDialogSpec } from '../../common/dialogs/describedDialogSpec';
import { baseName } from './paths';

export type {
  DescribedDialogAction,
  DescribedDialogField,
  DescribedDialogSpec,
} from '../../common/dialogs/describedDialogSpec';

/** Asked before an editor pane with unsaved changes is pointed at another file. */
export function unsavedBeforeOpenDialog(newFilePath: string): DescribedDialogSpec {
  return {
    id: 'unsaved-before-open',
    title: 'Unsaved changes',
    description: `This pane has changes that are not saved. Opening ${baseName(newFilePath)} will replace them.`,
    fields: [],
    actions: [
      { id: 'cancel', label: 'Cancel', variant: 'outline' },
      { id: 'discard', label: 'Discard', variant: 'destructive' },
      { id: 'save', label: 'Save and open', variant: 'default' },
    ],
  };
}

/** Asked before an editor pane with unsaved changes is closed on its own. */
export function unsavedBeforeCloseDialog(paneTitle: string): DescribedDialogSpec {
  return {
    id: 'unsaved-before-close',
    title: 'Unsaved changes',
    description: `This pane has changes that are not saved. Closing ${paneTitle} will discard them.`,
    fields: [],
    actions: [
      { id: 'cancel', label: 'Cancel', variant: 'outline' },
      { id: 'discard', label: 'Discard', variant: 'destructive' },
      { id: 'save', label: 'Save and close', variant: 'default' },
    ],
  };
}

/** What the answer to an unsaved-changes question leads to. */
export type UnsavedAnswer = 'cancel' | 'discard' | 'save';

export function unsavedAnswer(actionId: string | undefined): UnsavedAnswer {
  return actionId === 'discard' || actionId === 'save' ? actionId : 'cancel';
}

/**
 * Carries out an answer: "discard" goes on at once; "save" goes on only once the pane's save
 * function succeeded (or when the pane handed over none); "cancel" and a failed save change
 * nothing. Resolves to whether the close or replacement went ahead.
 */
export async function settleUnsaved(
  answer: UnsavedAnswer,
  save: (() => Promise<boolean>) | undefined,
  proceed: () => void,
): Promise<boolean> {
  if (answer === 'cancel') return false;
  if (answer === 'save' && save !== undefined) {
    let saved = false;
    try {
      saved = await save();
    } catch {
      saved = false;
    }
    if (!saved) return false;
  }
  proceed();
  return true;
}
