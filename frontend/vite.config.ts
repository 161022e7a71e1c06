import { readFileSync } from 'node:fs'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Build-time settings come from the CMake build (environment variables); a plain
// `npm run build` falls back to the package version.
const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string }
const version = process.env.VELTRA_VERSION || pkg.version
const versionCode = process.env.VELTRA_VERSION_CODE || '904'

export default defineConfig({
  plugins: [vue()],
  define: {
    __VELTRA_VERSION__: JSON.stringify(version),
    __VELTRA_VERSION_CODE__: JSON.stringify(versionCode),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // A chunk loaded later (a page, the editor) brings its own style sheet,
    // which is loaded before its code runs; the frame's is assets/index.css.
    cssCodeSplit: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Case names in full in test titles.
    chaiConfig: { truncateThreshold: 0 },
  },
})
