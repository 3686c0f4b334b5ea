import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';

const root = document.getElementById('root');
if (root && location.hash === '#render-test') {
  // The renderer's end-to-end test page, loaded only when asked for.
  void import('../terminal/render/RenderTestView').then(({ RenderTestView }) =>
    createRoot(root).render(<RenderTestView />),
  );
} else if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
