/// <reference types="vite/client" />

// The project's version, set by vite.config.ts from CMakeLists.txt.
declare const __FERROLUNE_VERSION__: string;
