// Starts diagnostics and renderer health before the rest of the interface is evaluated.
import '../common/startInterfaceNow';
import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { AppErrorBoundary } from '../common/AppErrorBoundary';
import { startAssistant } from '../ai/startAssistant';
import { App } from './App';
import { startEarly } from './startEarly';

// The settings window's view, loaded only in that window.
const SettingsWindow = lazy(() =>
  import('../settings/window/SettingsWindow').then((m) => ({ default: m.SettingsWindow })),
);

const root = document.getElementById('root');

// The end-to-end test and benchmark pages exist only in the test build (PENDRA_TEST_PAGES=1 at
// build time): elsewhere the flag is the literal false, so the bundler drops them and their
// chunks and the shipped page has no way to reach them.
function mountTestPage(into: HTMLElement): boolean {
  if (__PENDRA_TEST_PAGES__) {
    const hash = location.hash;
    if (hash === '#render-test') {
      // The renderer's end-to-end test page.
      void import('../terminal/render/RenderTestView').then(({ RenderTestView }) =>
        createRoot(into).render(<RenderTestView />),
      );
      return true;
    }
    if (hash === '#secrets-test') {
      // The sealed storage's end-to-end test and benchmark page.
      void import('../settings/secretsTestPage').then(({ mountSecretsTestPage }) =>
        mountSecretsTestPage(into),
      );
      return true;
    }
    if (hash.startsWith('#git-test')) {
      // The git client's end-to-end test and benchmark page.
      void import('../agents/git/gitTestPage').then(({ mountGitTestPage }) =>
        mountGitTestPage(into),
      );
      return true;
    }
    if (hash === '#ai-test') {
      // The AI provider clients' end-to-end test page.
      void import('../ai/aiTestPage').then(({ mountAiTestPage }) => mountAiTestPage(into));
      return true;
    }
    if (hash.startsWith('#editor-test')) {
      // The editor pane's end-to-end test and benchmark page.
      void import('../editor/EditorTestPage').then(({ EditorTestPage }) =>
        createRoot(into).render(<EditorTestPage />),
      );
      return true;
    }
  }
  return false;
}

if (root && mountTestPage(root)) {
  // A test page took the window.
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
} else if (root) {
  startEarly();
  startAssistant();
  createRoot(root).render(
    <StrictMode>
      <AppErrorBoundary>
        <App />
      </AppErrorBoundary>
    </StrictMode>,
  );
}
