import { Button } from '../../common/ui/Button';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '../../common/ui/Dialog';
import type { DescribedDialogSpec } from '../model/describedDialog';

export interface DescribedDialogProps {
  /** The question; the dialog is closed while there is none. */
  desc: DescribedDialogSpec | undefined;
  /** Called with the chosen action's id; closing the dialog answers "cancel". */
  onAnswer(actionId: string): void;
}

/** Draws a question described as data, with its actions in order as buttons. */
export function DescribedDialog({ desc, onAnswer }: DescribedDialogProps) {
  return (
    <Dialog open={desc !== undefined} onOpenChange={(open) => open || onAnswer('cancel')}>
      {desc !== undefined && (
        <DialogContent showCloseButton={false} data-dialog-id={desc.id}>
          <DialogHeader>
            <DialogTitle>{desc.title}</DialogTitle>
            <DialogDescription>{desc.description}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            {desc.actions.map((action) => (
              <Button
                key={action.id}
                variant={action.variant}
                className={
                  action.variant === 'destructive'
                    ? 'bg-destructive text-white hover:bg-destructive/90'
                    : undefined
                }
                onClick={() => onAnswer(action.id)}
              >
                {action.label}
              </Button>
            ))}
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );
}
