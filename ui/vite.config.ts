import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// The version is written once, in project() of the top CMakeLists.txt; the page shows that one.
const cmakeLists = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
const projectVersion = /project\(ferrolune VERSION (\d+\.\d+\.\d+)/.exec(cmakeLists)?.[1];
if (projectVersion === undefined) throw new Error('CMakeLists.txt has no project(ferrolune VERSION x.y.z)');

// One script and one style sheet: the desktop build embeds dist/ as it is, and the page's
// content-security policy allows only same-origin scripts, so nothing may be inlined.
export default defineConfig({
  base: './',
  define: { __FERROLUNE_VERSION__: JSON.stringify(projectVersion) },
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
