// Keeps the page's files, so that after a first visit the page also opens
// offline. The network comes first, so that a new build is seen as soon as
// it is served; the kept copy answers only when the network does not.
'use strict';

const kCache = 'zeltran-page';
const kFiles = ['./', 'index.html', 'page.css', 'page.js', 'zeltran.js', 'zeltran.wasm',
  'fonts/default8x16.psf', 'fonts/cp865-8x8.psf', 'manifest.webmanifest', 'icon-192.png',
  'icon-512.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles))
      .then(() => self.skipWaiting()));
});
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(kCache).then((cache) => cache.put(request, copy));
    }
    return response;
  }).catch(() => caches.match(request, { ignoreSearch: true }).then((kept) =>
      kept || Response.error())));
});
