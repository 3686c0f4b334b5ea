// The go-to-file picker as a remote viewer sees it: one picker field whose choices follow the
// viewer's typing, and the file the viewer picks opened under the project root.
import type { DescribedDialogSpec, DialogChoice } from '../../common/dialogs/describedDialogSpec';

export const GO_TO_FILE_DIALOG_ID = 'go-to-file';
/** The viewer gets this many matches per query. */
export const MAX_REMOTE_CHOICES = 100;
/** As many files as the listing gives the picker. */
export const REMOTE_LIST_LIMIT = 20000;

/** The first 100 listed paths containing the query (case-insensitive), file name as label. */
export function goToFileChoices(paths: readonly string[], query: string): DialogChoice[] {
  const wanted = query.trim().toLowerCase();
  const choices: DialogChoice[] = [];
  for (const path of paths) {
    if (choices.length >= MAX_REMOTE_CHOICES) break;
    if (wanted !== '' && !path.toLowerCase().includes(wanted)) continue;
    const slash = path.lastIndexOf('/');
    choices.push(
      slash < 0
        ? { value: path, label: path }
        : { value: path, label: path.slice(slash + 1), detail: path.slice(0, slash) },
    );
  }
  return choices;
}

export function goToFileSpec(root: string, paths: readonly string[]): DescribedDialogSpec {
  return {
    id: GO_TO_FILE_DIALOG_ID,
    title: 'Go to file',
    description: root,
    fields: [
      {
        id: 'path',
        label: 'File',
        kind: 'picker',
        value: '',
        placeholder: 'Go to file…',
        choices: goToFileChoices(paths, ''),
      },
    ],
    actions: [
      { id: 'cancel', label: 'Cancel', variant: 'outline' },
      { id: 'open', label: 'Open', primary: true },
    ],
  };
}

/** The file to open for the viewer's answer, or undefined (a path that was not listed opens nothing). */
export function remoteGoToFileTarget(
  root: string,
  paths: readonly string[],
  answer: { action: string; values: Record<string, unknown> },
): string | undefined {
  const path = answer.values.path;
  if (answer.action !== 'open' || typeof path !== 'string' || path === '') return undefined;
  if (!paths.includes(path)) return undefined;
  return `${root.replace(/\/+$/, '')}/${path}`;
}
