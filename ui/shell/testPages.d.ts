// Set by the build (vite.config.ts): whether the end-to-end test pages are built in.
declare const __PENDRA_TEST_PAGES__: boolean;
