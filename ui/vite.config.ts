import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The built page is embedded in the executable and shown under a content-security policy that
// allows same-origin files only: relative asset URLs, every asset as a file (no data: URLs),
// one script bundle, one style sheet, no inline script and no source maps.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
