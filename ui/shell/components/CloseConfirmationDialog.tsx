import { closeConfirmationTexts, type CloseConfirmation } from '../model/closeTab';
import { Button } from '../../common/ui/Button';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '../../common/ui/Dialog';

export interface CloseConfirmationDialogProps {
  /** The pending question; the dialog is closed while there is none. */
  confirmation: CloseConfirmation | undefined;
  onConfirm: () => void;
  /** Also called for Escape and a click outside: leaving the question cancels it. */
  onCancel: () => void;
}

/** Asks before a close that would end a running command or lose unsaved changes. */
export function CloseConfirmationDialog({
  confirmation,
  onConfirm,
  onCancel,
}: CloseConfirmationDialogProps) {
  const texts = confirmation === undefined ? undefined : closeConfirmationTexts(confirmation);
  return (
    <Dialog open={confirmation !== undefined} onOpenChange={(open) => open || onCancel()}>
      {texts !== undefined && (
        <DialogContent showCloseButton={false}>
          <DialogHeader>
            <DialogTitle>{texts.title}</DialogTitle>
            <DialogDescription>{texts.description}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={onCancel}>
              {texts.cancelLabel}
            </Button>
            <Button
              variant="destructive"
              className="bg-destructive text-white hover:bg-destructive/90"
              onClick={onConfirm}
            >
              {texts.confirmLabel}
            </Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );
}
