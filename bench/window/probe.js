// Body of an async function, run in the page once it has loaded, identically for both windows.
// Every time is in milliseconds since the page's time origin; timeOrigin itself is wall-clock
// milliseconds since the epoch, so the benchmark can compare it with the time it started the process.
// WebKitGTK may report the load finished while the document is still "interactive", before its module
// script has run: wait for the load event (which follows the module scripts) before reading.
if (document.readyState !== 'complete') {
  await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
}
const nav = performance.getEntriesByType('navigation')[0];
const mark = globalThis.__windowBenchFirstScript;
return {
  timeOrigin: performance.timeOrigin,
  firstScript: typeof mark === 'number' ? mark - performance.timeOrigin : null,
  domInteractive: nav ? nav.domInteractive : null,
  domContentLoaded: nav ? nav.domContentLoadedEventStart : null,
  loadEnd: nav ? nav.loadEventEnd : null,
  now: performance.now(),
  url: location.href,
  readyState: document.readyState,
  rootChildren: document.getElementById('root')?.childElementCount ?? null,
  resources: performance.getEntriesByType('resource').map((r) => [r.name, Math.round(r.responseEnd * 1000) / 1000]),
};
