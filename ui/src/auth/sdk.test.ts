import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import * as sdk from './sdk';

const src = join(dirname(fileURLToPath(import.meta.url)), '..');

describe('the SDK module', () => {
  // The browser-test build replaces this module with a stand-in of the same shape.
  it('offers exactly what the page uses', () => {
    expect(Object.keys(sdk).sort()).toEqual(['ClerkProvider', 'SignIn', 'SignUp', 'useAuth', 'useUser']);
  });

  it('is the only door to the SDK package', () => {
    const offenders = readdirSync(src, { recursive: true, encoding: 'utf8' })
      .filter((file) => /\.tsx?$/.test(file) && !file.endsWith('.test.ts') && !file.endsWith('.test.tsx'))
      .filter((file) => relative('auth', file) !== 'sdk.ts')
      .filter((file) => /from\s+['"]@clerk\//.test(readFileSync(join(src, file), 'utf8')));
    expect(offenders).toEqual([]);
  });
});
