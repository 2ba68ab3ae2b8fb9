/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The page runs under a strict Content-Security-Policy (scripts only from the app itself), so the
// build must not emit inline scripts: the module-preload polyfill is an inline script, and every
// asset must live under /assets/ where the back end serves it from its embedded table.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // Inlining small assets as data: URLs would need a looser CSP for fonts and images.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test-setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
