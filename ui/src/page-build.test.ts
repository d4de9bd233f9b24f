// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

// The executable embeds every built file and shows the page under a content-security policy that
// allows same-origin files only; these checks build the page the way the release does, in both
// flavours: the normal page (dist) and the demo flavour (dist-demo, `--mode demo`).
const root = fileURLToPath(new URL('..', import.meta.url));
const BADGE = 'Demo — simulated calculator';

interface Built {
  outDir: string;
  files: string[];
  html: string;
  script: string;
  /** Every file's text, one after the other. */
  all: string;
}

const flavours: Record<'normal' | 'demo', Built> = {
  normal: { outDir: '', files: [], html: '', script: '', all: '' },
  demo: { outDir: '', files: [], html: '', script: '', all: '' },
};

function listFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(dir, join(entry.parentPath, entry.name)))
    .sort();
}

async function buildFlavour(mode: string | undefined): Promise<Built> {
  const outDir = mkdtempSync(join(tmpdir(), 'corvane-ui-build-'));
  await build({ root, logLevel: 'silent', ...(mode ? { mode } : {}), build: { outDir, emptyOutDir: true } });
  const files = listFiles(outDir);
  return {
    outDir,
    files,
    html: readFileSync(join(outDir, 'index.html'), 'utf8'),
    script: readFileSync(join(outDir, files.find((f) => f.endsWith('.js'))!), 'utf8'),
    all: files.map((file) => readFileSync(join(outDir, file), 'utf8')).join('\n'),
  };
}

beforeAll(async () => {
  flavours.normal = await buildFlavour(undefined);
  flavours.demo = await buildFlavour('demo');
}, 120_000);

afterAll(() => {
  for (const { outDir } of Object.values(flavours)) if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe.each(['normal', 'demo'] as const)('the built %s page', (flavour) => {
  const built = () => flavours[flavour];

  it('is one document, one script bundle and one style sheet, without source maps', () => {
    const { files } = built();
    expect(files.filter((f) => f.endsWith('.html'))).toEqual(['index.html']);
    expect(files.filter((f) => f.endsWith('.js'))).toHaveLength(1);
    expect(files.filter((f) => f.endsWith('.css'))).toHaveLength(1);
    expect(files.filter((f) => f.endsWith('.map'))).toEqual([]);
  });

  it('has no inline script or inline event handler', () => {
    const { html } = built();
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
    const { html, files, outDir } = built();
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

  it('carries the version of config/app.json, and nothing the policy would refuse to run', () => {
    const { script } = built();
    expect(config().version).toMatch(/^\d+\.\d+\.\d+$/);
    expect(script).toMatch(new RegExp(`[\`'"]${config().version.replaceAll('.', '\\.')}[\`'"]`));
    expect(script).not.toContain('__APP_VERSION__');
    expect(script).not.toMatch(/\beval\(|\bnew Function\(/);
  });
});

function config() {
  return JSON.parse(readFileSync(join(root, '../config/app.json'), 'utf8')) as {
    clerkPublishableKey: string;
    version: string;
  };
}

describe('the two flavours', () => {
  it('normal: the authentication SDK with the publishable key of config/app.json, and nothing of the demo', () => {
    const { script, all } = flavours.normal;
    expect(config().clerkPublishableKey).toMatch(/^pk_(live|test)_/);
    expect(script).toContain(config().clerkPublishableKey);
    expect(script).toContain('clerkjs');
    for (const demoOnly of [BADGE, 'demo_sign_in', 'Demo sign-in']) expect(all).not.toContain(demoOnly);
  });

  it('demo: the badge and the local sign-in in place of the SDK', () => {
    const { script } = flavours.demo;
    for (const demoOnly of [BADGE, 'demo_sign_in', 'Demo sign-in — any e-mail and password']) {
      expect(script).toContain(demoOnly);
    }
    expect(script).not.toContain('clerkjs');
  });
});
