// The page's lint: the recommended rules of ESLint, typescript-eslint and eslint-plugin-vue over the page (src/),
// the browser tests (e2e/) and the configuration files; layout is Prettier's, so its rules are off here.
import js from '@eslint/js'
import { defineConfig, globalIgnores } from 'eslint/config'
import prettier from 'eslint-config-prettier/flat'
import vue from 'eslint-plugin-vue'
import globals from 'globals'
import tseslint from 'typescript-eslint'

export default defineConfig(
  globalIgnores(['dist/']),
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
    rules: {
      // The type check (vue-tsc) already knows every name, the build's defines (env.d.ts) included.
      'no-undef': 'off',
    },
  },
  {
    files: ['src/**'],
    languageOptions: { globals: globals.browser },
  },
  {
    // The browser tests run in Node and hand functions to the page, which run there.
    files: ['e2e/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['*.config.*'],
    languageOptions: { globals: globals.node },
  },
  prettier,
)
