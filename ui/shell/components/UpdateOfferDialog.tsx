import { Button } from '../../common/ui/Button';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '../../common/ui/Dialog';
import type { UpdateOfferState } from '../dialogs/updateOffer';

export interface UpdateOfferDialogProps {
  state: UpdateOfferState;
  /** "Later" or any other close: the offer and its error go. */
  onDismiss(): void;
  onInstall(): void;
}

export function UpdateOfferDialog({ state, onDismiss, onInstall }: UpdateOfferDialogProps) {
  const offer = state.offer;
  return (
    <Dialog open={offer !== undefined} onOpenChange={(open) => open || onDismiss()}>
      {offer !== undefined && (
        <DialogContent showCloseButton={false} data-dialog-id="update-offer">
          <DialogHeader>
            <DialogTitle>Update pendra?</DialogTitle>
            <DialogDescription>
              Version {offer.version} is available. You are currently running {offer.currentVersion}
              .
            </DialogDescription>
          </DialogHeader>
          {offer.body !== null && offer.body !== '' && (
            <div className="max-h-48 overflow-y-auto rounded-md border border-border p-2 text-xs whitespace-pre-wrap">
              {offer.body}
            </div>
          )}
          {state.error !== '' && (
            <div className="rounded-md bg-destructive/10 p-2 text-xs text-destructive">
              {state.error}
            </div>
          )}
          <DialogFooter>
            <Button variant="outline" disabled={state.installing} onClick={onDismiss}>
              Later
            </Button>
            <Button disabled={state.installing || state.checking} onClick={onInstall}>
              {state.installing ? 'Updating...' : 'Update and Restart'}
            </Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );
}
