// A static server on 127.0.0.1 for the page: it serves a built page folder as
// any web server would, each file with its type, compressed (Brotli, else
// gzip) for a browser that accepts it. The web tests and measurements import
// it; `scripts/web --serve` runs it:
//   node tests/web/static_server.mjs FOLDER [PORT]
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript',
  '.wasm': 'application/wasm', '.css': 'text/css', '.png': 'image/png',
  '.webmanifest': 'application/manifest+json' };
const compressible = new Set(['.html', '.js', '.wasm', '.css', '.psf', '.webmanifest']);

// A file's bytes as sent: plain, or compressed once per version of the file.
const kept = new Map();
function Encoded(file, encoding) {
  const stat = statSync(file);
  if (!stat.isFile()) throw new Error('not a file');
  const key = `${file}\0${encoding}`;
  const entry = kept.get(key);
  if (entry && entry.mtimeMs === stat.mtimeMs && entry.size === stat.size) return entry.body;
  const plain = readFileSync(file);
  const body = encoding === 'br' ?
    brotliCompressSync(plain, { params: { [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: plain.length } }) :
    encoding === 'gzip' ? gzipSync(plain, { level: 9 }) : plain;
  kept.set(key, { mtimeMs: stat.mtimeMs, size: stat.size, body });
  return body;
}

// The encoding to send: the best of those the request accepts.
function EncodingFor(request, file) {
  if (!compressible.has(extname(file))) return 'identity';
  const accepted = String(request.headers['accept-encoding'] || '').split(',')
      .map((part) => part.trim().split(';')[0]);
  if (accepted.includes('br')) return 'br';
  if (accepted.includes('gzip')) return 'gzip';
  return 'identity';
}

// Serves `folder` on `port` (0: a free one); resolves to { origin, close }
// once it listens, origin being 'http://127.0.0.1:PORT/'. A path that is not
// a file of the folder (no such file, a folder, a malformed escape) answers
// 404. `sent` counts the bytes of each path sent, for the measurements.
export async function serveFolder(folder, port = 0) {
  const sent = new Map();
  const server = createServer((request, response) => {
    try {
      // A leading '/' keeps '..' from climbing above the folder.
      const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
      const file = join(folder, path.endsWith('/') ? path + 'index.html' : path);
      const encoding = EncodingFor(request, file);
      const body = Encoded(file, encoding);
      const headers = { 'Content-Type': types[extname(file)] || 'application/octet-stream',
        'Content-Length': body.length, 'Cache-Control': 'no-cache', Vary: 'Accept-Encoding' };
      if (encoding !== 'identity') headers['Content-Encoding'] = encoding;
      response.writeHead(200, headers);
      response.end(request.method === 'HEAD' ? undefined : body);
      sent.set(path, body.length);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}/`,
    sent,
    // Closes the connections the browser may still keep alive, too.
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// Compresses every file of `folder` once, so that no visitor waits for it.
function CompressAll(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) CompressAll(path);
    else if (compressible.has(extname(path))) for (const encoding of ['br', 'gzip']) Encoded(path, encoding);
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [folder, port = '8000'] = process.argv.slice(2);
  if (!folder || !/^[0-9]+$/.test(port)) {
    console.error('usage: node static_server.mjs FOLDER [PORT]');
    process.exit(2);
  }
  CompressAll(folder);
  const { origin } = await serveFolder(folder, Number(port));
  console.log(`ZELTRAN: ${origin}`);
}
