// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

// The executable embeds every built file and shows the page under a content-security policy that
// allows same-origin files only; these checks build the page the way the release does.
const root = fileURLToPath(new URL('..', import.meta.url));
let outDir = '';
let files: string[] = [];
let html = '';
let script = '';

function listFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(dir, join(entry.parentPath, entry.name)))
    .sort();
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'corvane-ui-build-'));
  await build({ root, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
  files = listFiles(outDir);
  html = readFileSync(join(outDir, 'index.html'), 'utf8');
  script = readFileSync(join(outDir, files.find((f) => f.endsWith('.js'))!), 'utf8');
}, 60_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe('the built page', () => {
  it('is one document, one script bundle and one style sheet, without source maps', () => {
    expect(files.filter((f) => f.endsWith('.html'))).toEqual(['index.html']);
    expect(files.filter((f) => f.endsWith('.js'))).toHaveLength(1);
    expect(files.filter((f) => f.endsWith('.css'))).toHaveLength(1);
    expect(files.filter((f) => f.endsWith('.map'))).toEqual([]);
  });

  it('has no inline script or inline event handler', () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attributes, body] of scripts) {
      expect(attributes).toMatch(/\bsrc=/);
      expect(body!.trim()).toBe('');
    }
    expect(html).not.toMatch(/\son[a-z]+\s*=/i);
    expect(html).not.toMatch(/javascript:/i);
  });

  it('refers only to its own files, by relative address', () => {
    const references = [...html.matchAll(/\b(?:src|href)="([^"]*)"/gi)].map((m) => m[1]!);
    expect(references.length).toBeGreaterThan(0);
    for (const reference of references) {
      expect(reference).toMatch(/^\.\//);
      expect(files).toContain(reference.slice(2));
    }
    const css = readFileSync(join(outDir, files.find((f) => f.endsWith('.css'))!), 'utf8');
    expect(css).not.toMatch(/url\(\s*['"]?(?:https?:|\/\/|data:)/i);
    expect(css).not.toMatch(/@import/i);
  });

  it('carries the publishable key and version of config/app.json, and nothing the policy would refuse to run', () => {
    const config = JSON.parse(readFileSync(join(root, '../config/app.json'), 'utf8')) as {
      clerkPublishableKey: string;
      version: string;
    };
    expect(config.clerkPublishableKey).toMatch(/^pk_(live|test)_/);
    expect(script).toContain(config.clerkPublishableKey);
    expect(config.version).toMatch(/^\d+\.\d+\.\d+$/);
    expect(script).toMatch(new RegExp(`[\`'"]${config.version.replaceAll('.', '\\.')}[\`'"]`));
    expect(script).not.toContain('__APP_VERSION__');
    expect(script).not.toMatch(/\beval\(|\bnew Function\(/);
  });
});
