/// <reference types="vite/client" />

// The project's version, set by vite.config.ts from CMakeLists.txt.
declare const __FERROLUNE_VERSION__: string;

// The packages built into the page and their licence texts, from the lock file (vite.config.ts).
declare module 'virtual:third-party-notices' {
  const packages: ReadonlyArray<{ name: string; version: string; license: string; text: string }>;
  export default packages;
}
