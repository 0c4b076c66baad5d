// A static server on 127.0.0.1 for the web tests and measurements: it serves
// a built page folder as any web server would, each file with its type.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.css': 'text/css' };

// Serves `folder` on a free port; resolves to { origin, close } once it
// listens, origin being 'http://127.0.0.1:PORT/'. A path that is not a file
// of the folder (no such file, a folder, a malformed escape) answers 404.
export async function serveFolder(folder) {
  const server = createServer((request, response) => {
    try {
      // A leading '/' keeps '..' from climbing above the folder.
      const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
      const file = join(folder, path.endsWith('/') ? path + 'index.html' : path);
      const body = readFileSync(file);
      response.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}/`,
    // Closes the connections the browser may still keep alive, too.
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}
