// The ship bar's state: what it knows of the agent's worktree (status, base, remote, GitHub,
// pull request, operation in progress), what is running, and the actions. The view in
// ShipBar.tsx only draws it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../../bridge/invoke';
import type {
  AgentWorkspace,
  GhAuthStatus,
  RemoteInfo,
  WorktreeOperation,
  WorktreeStatus,
} from '../../bridge/records';
import { subscribeWorkspaceActivity } from '../agentOutput';
import { workspaceHost } from '../workspaceHost';
import {
  ghPrCreate,
  ghPrView,
  ghStatus,
  gitAbortOperation,
  gitCommitAll,
  gitContinueOperation,
  gitDefaultBaseBranch,
  gitDiscardChanges,
  gitMergeIntoBase,
  gitPushBranch,
  gitRebaseOntoBase,
  gitRemoteInfo,
  gitSquashMergeIntoBase,
  gitWorktreeOperation,
  gitWorktreeStatus,
} from './gitCommands';
import {
  changedPaths,
  commitDone,
  defaultCommitMessage,
  defaultPrBody,
  defaultPrTitle,
  defaultSquashMessage,
  mergeDone,
  pushDone,
  rebaseDone,
  saysUpToDate,
  squashDone,
} from './shipTexts';

export type ShipAction =
  'commit' | 'push' | 'merge' | 'discard' | 'rebase' | 'squash' | 'continue' | 'abort' | 'pr';

export type ShipForm = 'none' | 'commit' | 'pr';

// Agent output restarts this quiet period; when it passes the status is read again, so the bar
// follows the agent's edits without polling.
export const ACTIVITY_QUIET_MS = 1500;

const GH_MISSING: GhAuthStatus = {
  installed: false,
  authed: false,
  account: null,
  host: null,
  raw: null,
};

export type ShipWorkspace = Pick<
  AgentWorkspace,
  'id' | 'repoPath' | 'worktreePath' | 'branch' | 'task' | 'label' | 'execution' | 'sshHost'
>;

/** A question the user must answer before an action runs. */
export interface ShipConfirmation {
  text: string;
  confirmLabel: string;
  run: () => void;
}

interface Step {
  name: ShipAction;
  // Checked first; a text is shown as the error and nothing runs.
  refuse?: () => string | null;
  work: () => Promise<string>;
  after?: { refresh?: boolean; afterChange?: boolean; closeForm?: boolean };
  // Also re-read the status when the action fails (so a stopped rebase shows its banner).
  refreshOnFailure?: boolean;
}

export function useShipBar(workspace: ShipWorkspace, onAfterChange?: () => void) {
  const { id, repoPath, worktreePath, branch } = workspace;
  const host = workspaceHost(workspace);

  const [status, setStatus] = useState<WorktreeStatus | null>(null);
  const [base, setBase] = useState<string | null>(null);
  const [remote, setRemote] = useState<RemoteInfo | null>(null);
  const [gh, setGh] = useState<GhAuthStatus | null>(null);
  const [operation, setOperation] = useState<WorktreeOperation | null>(null);
  const [running, setRunning] = useState<ReadonlySet<ShipAction>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [form, setForm] = useState<ShipForm>('none');
  const [commitMessage, setCommitMessage] = useState('');
  const [prTitle, setPrTitle] = useState('');
  const [prBody, setPrBody] = useState('');
  const [refresh, setRefresh] = useState(0);
  const [confirmation, setConfirmation] = useState<ShipConfirmation | null>(null);

  const bumpRefresh = useCallback(() => setRefresh((n) => n + 1), []);
  const afterChangeRef = useRef(onAfterChange);
  useEffect(() => {
    afterChangeRef.current = onAfterChange;
  }, [onAfterChange]);

  // Status and operation: whenever the worktree, the base or the refresh counter changes.
  useEffect(() => {
    let live = true;
    gitWorktreeStatus(worktreePath, base ?? undefined, host).then(
      (value) => live && setStatus(value),
      () => live && setStatus(null),
    );
    gitWorktreeOperation(worktreePath, host).then(
      (value) => live && setOperation(value),
      () => live && setOperation(null),
    );
    return () => {
      live = false;
    };
  }, [worktreePath, base, host, refresh]);

  // Agent activity: read again once the agent has been quiet for a moment.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = subscribeWorkspaceActivity(id, () => {
      clearTimeout(timer);
      timer = setTimeout(bumpRefresh, ACTIVITY_QUIET_MS);
    });
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [id, bumpRefresh]);

  // Base, remote and GitHub: once per repository.
  useEffect(() => {
    let live = true;
    gitDefaultBaseBranch(repoPath, host).then(
      (value) => live && setBase(value),
      () => live && setBase(null),
    );
    gitRemoteInfo(repoPath, null, host).then(
      (value) => live && setRemote(value),
      () => live && setRemote(null),
    );
    ghStatus(host).then(
      (value) => live && setGh(value),
      () => live && setGh(GH_MISSING),
    );
    return () => {
      live = false;
    };
  }, [repoPath, host]);

  const ghReady = Boolean(gh?.installed && gh.authed);
  const onGitHub = remote?.provider === 'github';

  // The branch's open pull request, when GitHub can be asked (and none when it cannot).
  const [foundPrUrl, setPrUrl] = useState<string | null>(null);
  const prUrl = ghReady && onGitHub ? foundPrUrl : null;
  useEffect(() => {
    if (!ghReady || !onGitHub) return;
    let live = true;
    ghPrView(repoPath, branch, host).then(
      (value) => live && setPrUrl(value),
      () => live && setPrUrl(null),
    );
    return () => {
      live = false;
    };
  }, [ghReady, onGitHub, remote, repoPath, branch, host, refresh]);

  const dirty = status !== null && changedPaths(status) > 0;
  const ahead = status?.ahead ?? 0;
  const busy = useCallback((name: ShipAction) => running.has(name), [running]);
  const anyBusy = running.size > 0;

  // Runs one action: refusal check, then the work with its name marked as running.
  const run = useCallback(
    async (step: Step) => {
      const refusal = step.refuse?.();
      if (refusal) {
        setError(refusal);
        return;
      }
      setError(null);
      setRunning((names) => new Set(names).add(step.name));
      try {
        setInfo(await step.work());
        if (step.after?.closeForm) setForm('none');
        if (step.after?.refresh) bumpRefresh();
        if (step.after?.afterChange) afterChangeRef.current?.();
      } catch (failure) {
        setError(errorText(failure));
        if (step.refreshOnFailure) bumpRefresh();
      } finally {
        setRunning((names) => {
          const rest = new Set(names);
          rest.delete(step.name);
          return rest;
        });
      }
    },
    [bumpRefresh],
  );

  const noBase = () => (base ? null : 'No base branch detected');
  const changed = { refresh: true, afterChange: true };

  const actions = {
    openCommitForm() {
      setCommitMessage(defaultCommitMessage(workspace));
      setError(null);
      setInfo(null);
      setForm('commit');
    },
    openPrForm() {
      setPrTitle(defaultPrTitle(workspace));
      setPrBody(defaultPrBody(workspace));
      setError(null);
      setInfo(null);
      setForm('pr');
    },
    closeForm() {
      setForm('none');
    },
    commit: () =>
      run({
        name: 'commit',
        refuse: () => (commitMessage.trim() ? null : 'Commit message cannot be empty'),
        work: async () => commitDone(await gitCommitAll(worktreePath, commitMessage, host)),
        after: { ...changed, closeForm: true },
      }),
    push: () =>
      run({
        name: 'push',
        work: async () => pushDone(await gitPushBranch({ repoPath, branch, host })),
        after: { refresh: true },
      }),
    merge() {
      const refusal = noBase();
      if (refusal || !base) {
        setError(refusal);
        return;
      }
      setConfirmation({
        text: `Merge ${branch} into ${base}?`,
        confirmLabel: 'Merge',
        run: () =>
          void run({
            name: 'merge',
            refuse: noBase,
            work: async () => mergeDone(await gitMergeIntoBase(repoPath, branch, base, host), base),
            after: changed,
          }),
      });
    },
    discard() {
      setConfirmation({
        text: 'Discard all uncommitted changes in this worktree?',
        confirmLabel: 'Discard',
        run: () =>
          void run({
            name: 'discard',
            work: async () => {
              await gitDiscardChanges(worktreePath, host);
              return 'Discarded all uncommitted changes';
            },
            after: changed,
          }),
      });
    },
    rebase: () =>
      run({
        name: 'rebase',
        refuse: noBase,
        work: async () =>
          rebaseDone(await gitRebaseOntoBase(worktreePath, base ?? '', host), base ?? ''),
        after: changed,
        refreshOnFailure: true,
      }),
    squash: () =>
      run({
        name: 'squash',
        refuse: noBase,
        work: async () =>
          squashDone(
            await gitSquashMergeIntoBase(
              repoPath,
              branch,
              base ?? '',
              defaultSquashMessage(workspace),
              host,
            ),
            base ?? '',
          ),
        after: changed,
      }),
    continueOperation: () =>
      run({
        name: 'continue',
        work: async () => {
          await gitContinueOperation(worktreePath, host);
          return 'Continued';
        },
        after: changed,
        refreshOnFailure: true,
      }),
    abortOperation: () =>
      run({
        name: 'abort',
        work: async () => {
          await gitAbortOperation(worktreePath, host);
          return 'Aborted in-progress operation';
        },
        after: changed,
      }),
    createPr: () =>
      run({
        name: 'pr',
        refuse: () => noBase() ?? (prTitle.trim() ? null : 'PR title cannot be empty'),
        work: async () => {
          try {
            await gitPushBranch({ repoPath, branch, host });
          } catch (failure) {
            if (!saysUpToDate(errorText(failure))) throw failure;
          }
          const { url } = await ghPrCreate({
            repoPath,
            branch,
            base: base ?? '',
            title: prTitle,
            body: prBody,
            host,
          });
          setPrUrl(url);
          return `PR opened: ${url}`;
        },
        after: { refresh: true, closeForm: true },
      }),
    answerConfirmation(confirmed: boolean) {
      const pending = confirmation;
      setConfirmation(null);
      if (confirmed) pending?.run();
    },
    setError,
  };

  const derived = useMemo(
    () => ({ dirty, ahead, ghReady, onGitHub, anyBusy }),
    [dirty, ahead, ghReady, onGitHub, anyBusy],
  );

  return {
    host,
    status,
    base,
    remote,
    gh,
    prUrl,
    operation,
    error,
    info,
    form,
    commitMessage,
    setCommitMessage,
    prTitle,
    setPrTitle,
    prBody,
    setPrBody,
    confirmation,
    busy,
    ...derived,
    actions,
  };
}

export type ShipBarState = ReturnType<typeof useShipBar>;
