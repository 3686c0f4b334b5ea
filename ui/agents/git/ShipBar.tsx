// The ship bar above an agent's diff: status summary, commit, push, pull request, the menu of
// base actions, the banner of an operation in progress, and the commit and pull-request forms.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { MoreHorizontal } from 'lucide-react';
import type { KeyboardEvent } from 'react';
import { errorText } from '../../bridge/invoke';
import { Button } from '../../common/ui/Button';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from '../../common/ui/Dialog';
import { cn } from '../../common/lib/cn';
import { openInEditor, openUrl } from './desktopOpeners';
import { operationBanner, statusSummary } from './shipTexts';
import { useShipBar, type ShipBarState, type ShipWorkspace } from './useShipBar';

export interface ShipBarProps {
  workspace: ShipWorkspace;
  /** Called after an action changed the worktree, so the diff is loaded again. */
  onAfterChange?: () => void;
}

const isSubmitChord = (event: KeyboardEvent) =>
  event.key === 'Enter' && (event.metaKey || event.ctrlKey);

export function ShipBar({ workspace, onAfterChange }: ShipBarProps) {
  const bar = useShipBar(workspace, onAfterChange);
  const { status, base, remote, dirty, ahead, busy, actions } = bar;

  const pushTitle = !remote
    ? 'No remote configured'
    : ahead === 0
      ? 'Nothing to push'
      : `Push to ${remote.name}`;

  return (
    <div data-slot="ship-bar" className="flex flex-col gap-2 border-b border-border p-2 text-sm">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">Ship</span>
        {status && (
          <span data-slot="ship-summary" className="text-muted-foreground">
            {statusSummary(status, base)}
          </span>
        )}
        <span className="flex-1" />
        <Button
          size="sm"
          variant={dirty ? 'default' : 'outline'}
          disabled={!dirty || busy('commit')}
          onClick={actions.openCommitForm}
        >
          Commit
        </Button>
        <Button
          size="sm"
          variant="outline"
          title={pushTitle}
          disabled={busy('push') || !remote || ahead === 0}
          onClick={() => void actions.push()}
        >
          Push
        </Button>
        <PullRequestButton bar={bar} />
        <ShipActionsMenu bar={bar} />
      </div>
      <OperationBanner bar={bar} worktreePath={workspace.worktreePath} />
      {bar.form === 'commit' && <CommitForm bar={bar} />}
      {bar.form === 'pr' && <PullRequestForm bar={bar} />}
      {bar.error !== null && (
        <div
          role="alert"
          className="rounded-md bg-destructive/10 px-2 py-1 whitespace-pre-wrap text-destructive"
        >
          {bar.error}
        </div>
      )}
      {bar.info !== null && (
        <div role="status" className="text-muted-foreground">
          {bar.info}
        </div>
      )}
      <Dialog
        open={bar.confirmation !== null}
        onOpenChange={(open) => !open && actions.answerConfirmation(false)}
      >
        <DialogContent showCloseButton={false}>
          <DialogTitle>{bar.confirmation?.confirmLabel}</DialogTitle>
          <DialogDescription>{bar.confirmation?.text}</DialogDescription>
          <DialogFooter>
            <Button variant="outline" onClick={() => actions.answerConfirmation(false)}>
              Cancel
            </Button>
            <Button
              variant={bar.confirmation?.confirmLabel === 'Discard' ? 'destructive' : 'default'}
              onClick={() => actions.answerConfirmation(true)}
            >
              {bar.confirmation?.confirmLabel}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}

function PullRequestButton({ bar }: { bar: ShipBarState }) {
  if (bar.prUrl) {
    const url = bar.prUrl;
    return (
      <Button
        size="sm"
        variant="outline"
        onClick={() => openUrl(url).catch((failure) => bar.actions.setError(errorText(failure)))}
      >
        View PR
      </Button>
    );
  }
  if (!bar.ghReady || !bar.onGitHub) return null;
  return (
    <Button
      size="sm"
      variant="outline"
      disabled={bar.busy('pr') || !(bar.dirty || bar.ahead > 0)}
      onClick={bar.actions.openPrForm}
    >
      Open PR
    </Button>
  );
}

function ShipActionsMenu({ bar }: { bar: ShipBarState }) {
  const { base, dirty, anyBusy, actions } = bar;
  const blocked = anyBusy || !base || dirty;
  const tip = (verb: string) =>
    dirty ? 'Commit or discard changes first' : base ? `${verb} ${base}` : 'No base branch';
  const items: { label: string; title?: string; disabled: boolean; run: () => void }[] = [
    {
      label: 'Rebase onto base',
      title: tip('Rebase onto'),
      disabled: blocked,
      run: () => void actions.rebase(),
    },
    {
      label: 'Merge into base (local)',
      title: tip('Merge into'),
      disabled: blocked,
      run: actions.merge,
    },
    {
      label: 'Squash apply',
      title: tip('Squash apply onto'),
      disabled: blocked,
      run: () => void actions.squash(),
    },
    {
      label: 'Discard changes',
      title: undefined,
      disabled: anyBusy || !dirty,
      run: actions.discard,
    },
  ];
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>
        <Button
          size="icon-sm"
          variant="ghost"
          aria-label="More ship actions"
          title="More ship actions"
        >
          <MoreHorizontal />
        </Button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content
          align="end"
          className="z-50 min-w-48 rounded-md border border-border bg-background p-1 text-sm shadow-md"
        >
          {items.map((item) => (
            <Menu.Item
              key={item.label}
              title={item.title}
              disabled={item.disabled}
              onSelect={item.run}
              className="cursor-default rounded px-2 py-1 outline-none select-none data-[disabled]:opacity-50 data-[highlighted]:bg-muted"
            >
              {item.label}
            </Menu.Item>
          ))}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

function OperationBanner({ bar, worktreePath }: { bar: ShipBarState; worktreePath: string }) {
  const line = operationBanner(bar.operation);
  if (!line || !bar.operation) return null;
  const conflicts = bar.operation.conflicts;
  const local = !bar.host;
  return (
    <div
      data-slot="operation-banner"
      className="flex flex-col gap-2 rounded-md border border-border bg-muted/50 p-2"
    >
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{line}</span>
        <span className="flex-1" />
        <Button
          size="sm"
          variant="outline"
          disabled={bar.anyBusy || conflicts.length > 0}
          title={
            conflicts.length > 0
              ? 'Resolve conflicts in the worktree, then continue'
              : 'Continue the in-progress operation'
          }
          onClick={() => void bar.actions.continueOperation()}
        >
          Continue
        </Button>
        <Button
          size="sm"
          variant="destructive"
          disabled={bar.anyBusy}
          onClick={() => void bar.actions.abortOperation()}
        >
          Abort
        </Button>
      </div>
      {conflicts.length > 0 && (
        <div className="flex flex-wrap gap-1">
          {conflicts.map((path) => (
            <button
              key={path}
              type="button"
              data-slot="conflict-chip"
              title={local ? `Open ${path} in editor` : path}
              className={cn(
                'rounded bg-background px-1.5 py-0.5 font-mono text-xs ring-1 ring-border',
                local && 'hover:bg-muted',
              )}
              onClick={() => {
                if (!local) return;
                openInEditor(`${worktreePath}/${path}`).catch((failure) =>
                  bar.actions.setError(errorText(failure)),
                );
              }}
            >
              {path}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function CommitForm({ bar }: { bar: ShipBarState }) {
  const committing = bar.busy('commit');
  const onKeyDown = (event: KeyboardEvent) => {
    if (committing) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      bar.actions.closeForm();
    } else if (isSubmitChord(event)) {
      event.preventDefault();
      void bar.actions.commit();
    }
  };
  return (
    <div data-slot="commit-form" className="flex flex-col gap-1">
      <label htmlFor="ship-commit-message" className="text-xs font-medium">
        Commit message
      </label>
      <textarea
        id="ship-commit-message"
        rows={5}
        autoFocus
        value={bar.commitMessage}
        onChange={(event) => bar.setCommitMessage(event.target.value)}
        onKeyDown={onKeyDown}
        className="rounded-md border border-input bg-background p-2 font-mono text-xs"
      />
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="outline" onClick={bar.actions.closeForm}>
          Cancel
        </Button>
        <Button size="sm" disabled={committing} onClick={() => void bar.actions.commit()}>
          Commit
        </Button>
      </div>
    </div>
  );
}

function PullRequestForm({ bar }: { bar: ShipBarState }) {
  const creating = bar.busy('pr');
  const onKeyDown = (event: KeyboardEvent, submits: boolean) => {
    if (creating) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      bar.actions.closeForm();
    } else if (submits && isSubmitChord(event)) {
      event.preventDefault();
      void bar.actions.createPr();
    }
  };
  return (
    <div data-slot="pr-form" className="flex flex-col gap-1">
      <label htmlFor="ship-pr-title" className="text-xs font-medium">
        PR title
      </label>
      <input
        id="ship-pr-title"
        autoFocus
        value={bar.prTitle}
        readOnly={creating}
        onChange={(event) => bar.setPrTitle(event.target.value)}
        onKeyDown={(event) => onKeyDown(event, false)}
        className="rounded-md border border-input bg-background px-2 py-1"
      />
      <label htmlFor="ship-pr-body" className="text-xs font-medium">
        PR body
      </label>
      <textarea
        id="ship-pr-body"
        rows={6}
        value={bar.prBody}
        readOnly={creating}
        onChange={(event) => bar.setPrBody(event.target.value)}
        onKeyDown={(event) => onKeyDown(event, true)}
        className="rounded-md border border-input bg-background p-2 font-mono text-xs"
      />
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="outline" disabled={creating} onClick={bar.actions.closeForm}>
          Cancel
        </Button>
        <Button size="sm" disabled={creating} onClick={() => void bar.actions.createPr()}>
          Create PR
        </Button>
      </div>
    </div>
  );
}
