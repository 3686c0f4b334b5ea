import { defineConfig } from 'vitest/config';

// Engine and pure helpers run in node; component tests opt into jsdom with a
// `// @vitest-environment jsdom` line at the top of the file.
export default defineConfig({
  test: {
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**'],
    environment: 'node',
    // Outer limits only (see test/busyMachine.ts): the default 5 s ran out on a loaded machine.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    setupFiles: ['test/busyMachine.ts'],
  },
});
