import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { bundledPackages, packageOfModule, type ThirdPartyPackage } from './third-party.mjs';

// The version is written once, in project() of the top CMakeLists.txt; the page shows that one.
const cmakeLists = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
const projectVersion = /project\(ferrolune VERSION (\d+\.\d+\.\d+)/.exec(cmakeLists)?.[1];
if (projectVersion === undefined) throw new Error('CMakeLists.txt has no project(ferrolune VERSION x.y.z)');

// `virtual:third-party-notices`: the packages built into the page with their licence texts, for the
// About dialog. The build fails when the bundle holds a module of a package the list lacks.
function thirdPartyNotices(): Plugin {
  const id = 'virtual:third-party-notices';
  const resolved = `\0${id}`;
  let packages: ThirdPartyPackage[] = [];
  return {
    name: 'ferrolune-third-party-notices',
    buildStart() {
      packages = bundledPackages(fileURLToPath(new URL('.', import.meta.url)));
    },
    resolveId: (source) => (source === id ? resolved : null),
    load: (moduleId) => (moduleId === resolved ? `export default ${JSON.stringify(packages)};` : null),
    generateBundle() {
      const listed = new Set(packages.map((p) => p.name));
      for (const moduleId of this.getModuleIds()) {
        const name = packageOfModule(moduleId);
        if (name !== null && !listed.has(name)) {
          this.error(`${name} is built into the page, but the lock file lists it as a tool only (devDependencies)`);
        }
      }
    },
  };
}

// The toolchain is pinned to what Debian 12's own nodejs (18.x) runs: Vite 6, Vitest 3 and
// TypeScript 5 (Vite 7 and later need Node 20.19), with @types/node 18 so that the config and the
// tests use only the Node API that release has. The target is the browsers WebKitGTK 2.40 and later
// keep up with, as Vite's later default names them.
//
// One script and one style sheet: the desktop build embeds dist/ as it is, and the page's
// content-security policy allows only same-origin scripts, so nothing may be inlined.
export default defineConfig({
  base: './',
  plugins: [thirdPartyNotices()],
  define: { __FERROLUNE_VERSION__: JSON.stringify(projectVersion) },
  esbuild: { jsx: 'automatic' },
  build: {
    target: ['chrome107', 'edge107', 'firefox104', 'safari16'],
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      // Stable names: the build embeds these files by name, and the program serves them itself.
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index.js',
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
  server: { host: '127.0.0.1' },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
