// Starts diagnostics and renderer health before the rest of the interface is evaluated.
import '../common/startInterfaceNow';
import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { AppErrorBoundary } from '../common/AppErrorBoundary';
import { App } from './App';

// The settings window's view, loaded only in that window.
const SettingsWindow = lazy(() =>
  import('../settings/window/SettingsWindow').then((m) => ({ default: m.SettingsWindow })),
);

const root = document.getElementById('root');
if (root && location.hash === '#render-test') {
  // The renderer's end-to-end test page, loaded only when asked for.
  void import('../terminal/render/RenderTestView').then(({ RenderTestView }) =>
    createRoot(root).render(<RenderTestView />),
  );
} else if (root && location.hash === '#secrets-test') {
  // The sealed storage's end-to-end test and benchmark page, loaded only when asked for.
  void import('../settings/secretsTestPage').then(({ mountSecretsTestPage }) =>
    mountSecretsTestPage(root),
  );
} else if (root && location.hash === '#settings') {
  createRoot(root).render(
    <StrictMode>
      <AppErrorBoundary>
        <Suspense fallback={null}>
          <SettingsWindow />
        </Suspense>
      </AppErrorBoundary>
    </StrictMode>,
  );
} else if (root && location.hash.startsWith('#git-test')) {
  // The git client's end-to-end test and benchmark page.
  void import('../agents/git/gitTestPage').then(({ mountGitTestPage }) => mountGitTestPage(root));
} else if (root && location.hash.startsWith('#editor-test')) {
  // The editor pane's end-to-end test and benchmark page.
  void import('../editor/EditorTestPage').then(({ EditorTestPage }) =>
    createRoot(root).render(<EditorTestPage />),
  );
} else if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppErrorBoundary>
        <App />
      </AppErrorBoundary>
    </StrictMode>,
  );
}
