// A page that shows one editor pane for the end-to-end tests and the editor benchmark
// (pendra://app/index.html#editor-test?path=<file>), standing in for the workspace shell: it
// hosts the pane with the default settings, keeps its title and unsaved flag, and asks the
// shell's question before closing a pane with unsaved changes. Loaded only for that fragment.
import { useEffect, useState } from 'react';
import { DEFAULT_SETTINGS } from '../settings/defaults';
import { resolveTheme } from '../settings/themes';
import { EditorPane } from './EditorPane';

/** The file named by the page's fragment, or null. */
export function editorTestPath(hash: string): string | null {
  const query = hash.split('?')[1];
  return query === undefined ? null : new URLSearchParams(query).get('path');
}

export function EditorTestPage() {
  // A new fragment shows another file in the same pane, as the shell does when a file is
  // opened into a pane that already shows one.
  const [path, setPath] = useState(() => editorTestPath(location.hash));
  const [closed, setClosed] = useState(false);
  useEffect(() => {
    const onHashChange = () => {
      setPath(editorTestPath(location.hash));
      setClosed(false);
    };
    window.addEventListener('hashchange', onHashChange);
    return () => window.removeEventListener('hashchange', onHashChange);
  }, []);
  const theme = resolveTheme(String(DEFAULT_SETTINGS.theme), DEFAULT_SETTINGS.customTheme);
  const [title, setTitle] = useState('');
  const [dirty, setDirty] = useState(false);
  const [asking, setAsking] = useState(false);
  if (path === null) return <p>No file: add ?path=… to the fragment.</p>;
  if (closed) return <p data-testid="editor-test-closed">The pane is closed.</p>;
  return (
    <div
      className="flex h-screen flex-col"
      style={{ background: theme.background, color: theme.foreground }}
    >
      <div className="flex items-center gap-2 px-2 py-1 text-sm">
        <span data-testid="editor-test-title">{title}</span>
        <span data-testid="editor-test-dirty">{dirty ? 'unsaved' : 'saved'}</span>
        <button
          type="button"
          data-testid="editor-test-close"
          className="ml-auto rounded border px-2"
          onClick={() => (dirty ? setAsking(true) : setClosed(true))}
        >
          Close
        </button>
      </div>
      <div className="relative min-h-0 flex-1">
        <EditorPane
          filePath={path}
          settings={DEFAULT_SETTINGS}
          theme={theme}
          isActive={!asking}
          onTitleChange={setTitle}
          onDirtyChange={setDirty}
        />
      </div>
      {asking && (
        <div
          role="alertdialog"
          data-testid="editor-test-question"
          className="absolute inset-x-0 top-10 mx-auto w-96 rounded border p-4"
          style={{ background: theme.tabActive }}
        >
          <h2>Discard unsaved changes?</h2>
          <p>{`${title} has unsaved changes that will be lost.`}</p>
          <button type="button" className="rounded border px-2" onClick={() => setAsking(false)}>
            Cancel
          </button>
          <button
            type="button"
            className="ml-2 rounded border px-2"
            onClick={() => setClosed(true)}
          >
            Close Tab
          </button>
        </div>
      )}
    </div>
  );
}
