import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The page lives in assets/; the build lands where the native build asks for it
// (PENDRA_UI_OUT), so the executable embeds exactly what was just built.
export default defineConfig({
  root: resolve(__dirname, 'assets'),
  base: '/',
  plugins: [react(), tailwindcss()],
  // The end-to-end test pages are built in only when asked for (the test build of the native
  // side); the shipped build leaves them out.
  define: { __PENDRA_TEST_PAGES__: JSON.stringify(process.env.PENDRA_TEST_PAGES === '1') },
  build: {
    outDir: process.env.PENDRA_UI_OUT ?? resolve(__dirname, 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts stay separate files so a subset loads only when a character of its range is drawn.
    assetsInlineLimit: 0,
    target: 'safari16',
    sourcemap: false,
    reportCompressedSize: false,
  },
  server: { port: 1420, strictPort: true, fs: { allow: [__dirname] } },
});
