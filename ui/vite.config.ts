import { defineConfig } from 'vitest/config';

// One script and one style sheet: the desktop build embeds dist/ as it is, and the page's
// content-security policy allows only same-origin scripts, so nothing may be inlined.
export default defineConfig({
  base: './',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      // Stable names: the build embeds these files by name, and the program serves them itself.
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]'),
      },
    },
  },
  server: { host: '127.0.0.1' },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
