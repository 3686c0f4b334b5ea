// Dialogs offered to a remote viewer. The workspace shell offers a dialog with
// `presentRemoteDialog` and keeps the function it answers, which withdraws the offer. Offers
// wait here until the remote-control hub installs its dialog surface, which then shows them
// in order; while a surface is installed a new offer goes to it at once.
//
// At most one offer per dialog id is pending: offering an id again withdraws the older offer,
// so a viewer never answers a copy that no longer stands. A viewer's answer is taken only for
// an action of the description, with its values checked against the description, and only
// while the offer still stands.
import {
  checkDialogValues,
  type DescribedDialogSpec,
  type DialogAnswer,
  type DialogChoice,
} from '../common/dialogs/describedDialogSpec';

export type RemoteAnswerHandler = (answer: DialogAnswer) => void;
/** Given a field id and the viewer's query text: the choices for a picker field. */
export type RemoteQueryHandler = (
  fieldId: string,
  query: string,
) => readonly DialogChoice[] | Promise<readonly DialogChoice[]>;

/** What the remote-control hub offers: shows one dialog and answers a function that dismisses it. */
export interface RemoteDialogSurface {
  show(
    desc: DescribedDialogSpec,
    onAnswer: (answer: { action: unknown; values: unknown }) => void,
    onQuery?: RemoteQueryHandler,
  ): () => void;
}

interface Offer {
  readonly desc: DescribedDialogSpec;
  readonly onAnswer: RemoteAnswerHandler;
  readonly onQuery?: RemoteQueryHandler;
  /** Dismisses the dialog on the surface, once shown there. */
  dismiss?: () => void;
}

export interface RemoteDialogs {
  presentRemoteDialog(
    desc: DescribedDialogSpec,
    onAnswer: RemoteAnswerHandler,
    onQuery?: RemoteQueryHandler,
  ): () => void;
  /** The hub's surface; answers the function that removes it again. */
  installDialogSurface(surface: RemoteDialogSurface): () => void;
  /** The ids of the offers that stand, in the order they were made. */
  pendingDialogIds(): string[];
}

export function createRemoteDialogs(): RemoteDialogs {
  const offers: Offer[] = [];
  let surface: RemoteDialogSurface | undefined;

  function withdraw(offer: Offer) {
    const at = offers.indexOf(offer);
    if (at < 0) return;
    offers.splice(at, 1);
    const dismiss = offer.dismiss;
    offer.dismiss = undefined;
    dismiss?.();
  }

  function show(offer: Offer) {
    if (surface === undefined) return;
    offer.dismiss = surface.show(
      offer.desc,
      (raw) => {
        // An answer to an offer withdrawn meanwhile, or for an action it does not have, is dropped.
        if (!offers.includes(offer)) return;
        const action = typeof raw.action === 'string' ? raw.action : undefined;
        if (action === undefined || !offer.desc.actions.some((a) => a.id === action)) return;
        // The viewer's dialog closes with its answer; the offer is settled.
        offers.splice(offers.indexOf(offer), 1);
        offer.dismiss = undefined;
        offer.onAnswer({ action, values: checkDialogValues(offer.desc, raw.values) });
      },
      offer.onQuery,
    );
  }

  return {
    presentRemoteDialog(desc, onAnswer, onQuery) {
      for (const older of offers.filter((o) => o.desc.id === desc.id)) withdraw(older);
      const offer: Offer = { desc, onAnswer, onQuery };
      offers.push(offer);
      show(offer);
      return () => withdraw(offer);
    },
    installDialogSurface(next) {
      surface = next;
      for (const offer of offers) show(offer);
      return () => {
        if (surface !== next) return;
        surface = undefined;
        for (const offer of offers) offer.dismiss = undefined;
      };
    },
    pendingDialogIds: () => offers.map((offer) => offer.desc.id),
  };
}

const pageDialogs = createRemoteDialogs();

export const presentRemoteDialog = pageDialogs.presentRemoteDialog;
export const installDialogSurface = pageDialogs.installDialogSurface;
export const pendingRemoteDialogIds = pageDialogs.pendingDialogIds;
