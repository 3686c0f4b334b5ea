import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The product's web service (relay sessions for remote access) is a setting of the build.
const serviceOrigin = new URL(process.env.PENDRA_SERVICE_ORIGIN ?? 'https://pendra.dev');
const testPages = process.env.PENDRA_TEST_PAGES === '1';
const outDir = process.env.PENDRA_UI_OUT ?? resolve(import.meta.dirname, 'dist');

// The addresses the page may connect to besides its own: the web service over HTTPS and its
// relay's WebSocket, and in the test build the loopback stand-ins of the end-to-end tests. The
// native side reads this file from the embedded assets into the pages' security policy.
function connectSources(): Plugin {
  const secure = serviceOrigin.protocol === 'https:';
  const sources = [
    `${serviceOrigin.protocol}//${serviceOrigin.host}`,
    `${secure ? 'wss:' : 'ws:'}//${serviceOrigin.host}`,
    ...(testPages ? ['http://127.0.0.1:*', 'ws://127.0.0.1:*'] : []),
  ];
  return {
    name: 'pendra-connect-sources',
    writeBundle() {
      mkdirSync(outDir, { recursive: true });
      writeFileSync(resolve(outDir, 'connect-sources.txt'), sources.join(' ') + '\n');
    },
  };
}

/** Matches the modules of the named packages. */
function nodeModule(...names: string[]): RegExp {
  return new RegExp(`[\\\\/]node_modules[\\\\/](${names.join('|')})[\\\\/]`);
}

// The page lives in assets/; the build lands where the native build asks for it
// (PENDRA_UI_OUT), so the executable embeds exactly what was just built.
export default defineConfig({
  root: resolve(import.meta.dirname, 'assets'),
  base: '/',
  plugins: [react(), tailwindcss(), connectSources()],
  // The end-to-end test pages are built in only when asked for (the test build of the native
  // side); the shipped build leaves them out.
  define: {
    __PENDRA_TEST_PAGES__: JSON.stringify(testPages),
    __PENDRA_SERVICE_ORIGIN__: JSON.stringify(serviceOrigin.origin),
  },
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts stay separate files so a subset loads only when a character of its range is drawn.
    assetsInlineLimit: 0,
    target: 'safari16',
    sourcemap: false,
    reportCompressedSize: false,
    // The size advice is about downloads; these files are served from the executable's memory.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        // What the page needs at once: the main module, and the component framework, the
        // headless component library and the icon set as chunks of their own that the page
        // links for preloading beside it. A view that loads on demand takes what only it uses
        // (the markdown renderer goes with the views that show a model's answers).
        codeSplitting: {
          groups: [
            { name: 'react', test: nodeModule('react', 'react-dom', 'scheduler'), priority: 1 },
            { name: 'radix', test: nodeModule('@radix-ui'), tags: ['$initial'], priority: 1 },
            { name: 'icons', test: nodeModule('lucide-react'), tags: ['$initial'], priority: 1 },
            { name: 'markdown', test: nodeModule('marked', 'dompurify'), priority: 1 },
            // Everything else the page needs at once stays in the main module, rather than in
            // small chunks it shares with the views.
            { name: 'index', tags: ['$initial'] },
          ],
        },
      },
    },
  },
  server: { port: 1420, strictPort: true, fs: { allow: [import.meta.dirname] } },
});
