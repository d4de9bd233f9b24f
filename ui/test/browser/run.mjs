// Runs the browser suites (suites/*.test.mjs) one file at a time with Node's test runner and exits
// with its status. Arguments, if any, pick suite files by substring ("dashboard", "transfer").
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DEMO_DIST, DIST } from './harness.mjs';

const suites = join(dirname(fileURLToPath(import.meta.url)), 'suites');
const picks = process.argv.slice(2);
const files = readdirSync(suites)
  .filter((name) => name.endsWith('.test.mjs'))
  .filter((name) => picks.length === 0 || picks.some((pick) => name.includes(pick)))
  .sort()
  .map((name) => join(suites, name));

for (const [dist, command] of [
  [DIST, 'npm run build:browser-test'],
  [DEMO_DIST, 'npm run build:demo'],
]) {
  if (!existsSync(join(dist, 'index.html'))) {
    console.error(`${dist} has no index.html: run "${command}" first`);
    process.exit(1);
  }
}
if (!existsSync(process.env.CORVANE_CHROMIUM ?? '/usr/bin/chromium')) {
  console.error('Chromium is missing: apt-get install -y chromium (scripts/setup.sh installs it)');
  process.exit(1);
}
if (files.length === 0) {
  console.error('no suite matched');
  process.exit(1);
}

const result = spawnSync(
  process.execPath,
  ['--test', '--test-concurrency=1', '--test-timeout=120000', ...files],
  { stdio: 'inherit' },
);
process.exit(result.status ?? 1);
