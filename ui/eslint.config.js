// Lint rules for the page (ui/src) and the browser journeys (tests/e2e), chosen to catch faults,
// not to enforce taste: layout is Prettier's job. Run from the repository's root:
//   ui/node_modules/.bin/eslint -c ui/eslint.config.js ui tests/e2e
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['**/node_modules/**', '**/dist/**', 'tests/e2e/shots/**', 'build*/**'] },
  {
    files: ['ui/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    languageOptions: { globals: globals.browser },
    rules: {
      // A hook called conditionally, or an effect that misses what it reads, is a real fault.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // An unused name is usually a forgotten use; a leading underscore says it is meant.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // A promise nobody awaits or catches loses its error; `void` marks one that is meant to run alone.
      'no-void': 'off',
    },
  },
  {
    files: ['ui/*.{js,ts}', 'tests/e2e/**/*.js'],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
