// A tiny static server for the browser-test build of the page, on loopback only.
// Unknown paths get index.html (the page routes by path); asset requests under any
// depth are served from the build's assets folder, since the page refers to them relatively.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** Starts the server on 127.0.0.1 with an ephemeral port; resolves to { url, close }. */
export async function serve(root) {
  if (!(await isFile(join(root, 'index.html')))) {
    throw new Error(`${root}/index.html is missing: run "npm run build:browser-test" and "npm run build:demo" first`);
  }
  const server = createServer(async (request, response) => {
    try {
      const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
      const assetAt = pathname.lastIndexOf('/assets/');
      const wanted = assetAt >= 0 ? pathname.slice(assetAt) : pathname;
      const candidate = normalize(join(root, wanted));
      let file = join(root, 'index.html');
      if (candidate.startsWith(root + sep) && (await isFile(candidate))) file = candidate;
      else if (assetAt >= 0) {
        response.writeHead(404).end();
        return;
      }
      const body = await readFile(file);
      response.writeHead(200, {
        'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      });
      response.end(body);
    } catch (error) {
      response.writeHead(500).end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
