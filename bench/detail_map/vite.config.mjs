// Builds bench/detail_map/entry.ts into one script, bench/out/detail-map.js (run from ui/, whose
// packages it uses): see bench/detail_map.sh.
import { fileURLToPath } from 'node:url';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default {
  define: { __FERROLUNE_VERSION__: JSON.stringify('bench') },
  logLevel: 'warn',
  publicDir: false,
  build: {
    outDir: here('../out'),
    emptyOutDir: false,
    minify: true,
    lib: { entry: here('entry.ts'), formats: ['iife'], name: 'ferroluneDetailBench', fileName: () => 'detail-map.js' },
  },
};
