import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The values the back end compiles in as well (the publishable key of our authentication
// instance, the version we show) live in config/app.json; the page gets them from there at build
// time so the two can never disagree.
function appConfig(): { version: string; clerkPublishableKey: string } {
  const file = readFileSync(new URL('../config/app.json', import.meta.url), 'utf8');
  const config = JSON.parse(file) as Record<string, unknown>;
  const text = (key: string): string => {
    const value = config[key];
    if (typeof value !== 'string' || value === '') throw new Error(`config/app.json has no ${key}`);
    return value;
  };
  return { version: text('version'), clerkPublishableKey: text('clerkPublishableKey') };
}

const config = appConfig();

const local = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The built page is embedded in the executable and shown under a content-security policy that
// allows same-origin files only: relative asset URLs, every asset as a file (no data: URLs),
// one script bundle, one style sheet, no inline script and no source maps.
//
// Everything the page takes from the authentication SDK comes through one module, imported as
// `@sdk`. The browser-test build (`--mode browser-test`) swaps it for a stand-in so that the page
// can be driven without the real service; the demo flavour (`--mode demo`, into dist-demo) for the
// demo's local sign-in, whose tokens the back end issues in demo mode.
const SDK_MODULES: Record<string, string> = {
  'browser-test': './test/browser/fake-sdk.tsx',
  demo: './src/demo/sdk.tsx',
};
export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [react()],
  define: {
    __CLERK_PUBLISHABLE_KEY__: JSON.stringify(config.clerkPublishableKey),
    __APP_VERSION__: JSON.stringify(config.version),
  },
  resolve: {
    alias: {
      '@sdk': local(SDK_MODULES[mode] ?? './src/auth/sdk.ts'),
    },
  },
  build: {
    outDir: mode === 'demo' ? 'dist-demo' : 'dist',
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
}));
