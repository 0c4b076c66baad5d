// Figures of the page in headless Chromium, for docs/performance.md (run by
// hand after scripts/web): the time from navigation to the notice on the
// canvas, the bytes a first visit costs (as the server compresses them), and
// the main thread's busy share while the colours rotate, with the VGA picture
// and with #hires (at the canvas's size in device pixels), seen and in a
// hidden tab, and how long the first scene takes to draw with and without
// #hires at device pixel ratios 1 and 3 (a desktop's large screen), with the
// main thread's busy share meanwhile. Given several page folders (a build of
// before a change and one of after), it measures them side by side, each
// figure's runs taking turns between them. A folder given as gpu:FOLDER is
// measured with WebGL2 named as a GPU's renderer, so that the page draws
// #hires with it although Chromium's WebGL2 here is SwiftShader, on the CPU.
//   node tests/web/measure_page.mjs [build-web/page [gpu:build-web/page ...]]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { serveFolder } from './static_server.mjs';

const folders = process.argv.length > 2 ? process.argv.slice(2) : ['build-web/page'];
const servers = [];
for (const name of folders) {
  const gpu = name.startsWith('gpu:');
  servers.push({ name, gpu, ...(await serveFolder(gpu ? name.slice(4) : name)) });
}
const Label = (server) => (servers.length > 1 ? `[${server.name}] ` : '');
const profile = mkdtempSync(join(tmpdir(), 'zeltran-measure-'));
// WebGL2 on the CPU (SwiftShader), which Chromium gives without a GPU only
// when asked.
const args = ['--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--disable-quic',
  '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync'];
if (process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', userDataDir: profile, args });
// A tab for each folder, with the main thread's busy time from Chromium.
for (const server of servers) {
  server.page = await browser.newPage();
  if (server.gpu) {
    await server.page.evaluateOnNewDocument(() => {
      const getParameter = WebGL2RenderingContext.prototype.getParameter;
      WebGL2RenderingContext.prototype.getParameter = function (name) {
        const unmaskedRenderer = 0x9246;  // WEBGL_debug_renderer_info's
        return name === unmaskedRenderer || name === this.RENDERER ? 'A GPU' :
          getParameter.call(this, name);
      };
    });
  }
  server.session = await server.page.createCDPSession();
  await server.session.send('Performance.enable');
  server.metric = async (name) =>
    (await server.session.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
}

for (const server of servers) {
  const { page } = server;
  await page.bringToFront();
  await page.setViewport({ width: 1280, height: 1000 });
  const notices = [];
  for (let run = 0; run < 5; run++) {
    await page.goto(`${server.origin}?run=${run}#seed=0x2A1E0C07`);
    await page.waitForFunction(() => typeof zeltranPage !== 'undefined' && zeltranPage.framesShown > 0);
    notices.push(await page.evaluate(() => performance.now()));
  }
  notices.sort((a, b) => a - b);
  console.log(`${Label(server)}time to the notice: median ${notices[2].toFixed(0)} ms ` +
      `(of 5: ${notices.map((t) => t.toFixed(0)).join(', ')})`);
  const sent = [...server.sent].sort(([a], [b]) => a.localeCompare(b));
  console.log(`${Label(server)}a visit: ${sent.map(([path, bytes]) => `${path} ${bytes}`).join(', ')}; ` +
      `all ${sent.reduce((sum, [, bytes]) => sum + bytes, 0)} bytes`);
}

// Whether the canvas shows the picture to its last row, no black left in
// it (not the notice, 720 wide), and how the page draws. The page reads its
// canvas itself (zeltranPage.pixels, whichever way it draws); a page built
// before it could do that has only the 2D context.
function PictureComplete() {
  const canvas = document.getElementById('screen');
  if (canvas.width === 720) return false;
  const row = zeltranPage.pixels ? zeltranPage.pixels(canvas.height - 1, 1) :
    canvas.getContext('2d').getImageData(0, canvas.height - 1, canvas.width, 1).data;
  for (let i = 0; i < row.length; i += 4) if (row[i] + row[i + 1] + row[i + 2] === 0) return false;
  return { at: performance.now(), size: `${canvas.width} x ${canvas.height}`,
    drawnWith: zeltranPage.drawnWith || '2d' };
}

// From the key that ends the notice to the picture's last row on the canvas,
// at the original pace, whose drawing lasts about 2.9 s: the program's own
// rows, and with #hires the bands drawn anew at the canvas's size, on the
// page's one thread; and the share of that time the main thread was busy.
async function DrawingTime(server, hash, viewport) {
  const { page, metric } = server;
  await page.bringToFront();
  await page.setViewport(viewport);
  await page.goto(`${server.origin}?drawing=${hash}${viewport.width}x${viewport.deviceScaleFactor}` +
      `#seed=0x2A1E0C07&pace=original${hash}`);
  await page.waitForFunction(() => typeof zeltranPage !== 'undefined' && zeltranPage.framesShown > 0);
  await page.keyboard.press('Enter');
  const start = await page.evaluate(() => performance.now());
  const busy0 = await metric('TaskDuration');
  const drawn = await (await page.waitForFunction(PictureComplete,
      { timeout: 60000, polling: 20 })).jsonValue();
  const busy = (await metric('TaskDuration')) - busy0;
  const ms = drawn.at - start;
  return { ms, busy: 100 * busy * 1000 / ms, size: drawn.size, drawnWith: drawn.drawnWith };
}
const Median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
for (const [hash, viewport] of [
  ['', { width: 980, height: 740, deviceScaleFactor: 1 }],
  ['', { width: 980, height: 740, deviceScaleFactor: 3 }],
  ['&hires', { width: 980, height: 740, deviceScaleFactor: 1 }],
  ['&hires', { width: 980, height: 740, deviceScaleFactor: 3 }],
  ['&hires', { width: 1280, height: 1000, deviceScaleFactor: 3 }],
]) {
  // A folder whose drawing takes longer than a minute has one run.
  const runs = servers.map(() => []);
  const tooSlow = new Set();
  for (let run = 0; run < 3; run++) {
    for (const [i, server] of servers.entries()) {
      if (tooSlow.has(i)) continue;
      try {
        runs[i].push(await DrawingTime(server, hash, viewport));
      } catch (error) {
        if (error.name !== 'TimeoutError') throw error;
        tooSlow.add(i);
      }
    }
  }
  for (const [i, server] of servers.entries()) {
    if (tooSlow.has(i)) {
      console.log(`${Label(server)}drawing the first scene${hash ? ' with #hires' : ''} at device ` +
          `pixel ratio ${viewport.deviceScaleFactor}: longer than a minute`);
      continue;
    }
    const { size, drawnWith } = runs[i][0];
    console.log(`${Label(server)}drawing the first scene${hash ? ' with #hires' : ''} at device pixel ` +
        `ratio ${viewport.deviceScaleFactor} (${size}, ${drawnWith}): median ` +
        `${(Median(runs[i].map((r) => r.ms)) / 1000).toFixed(2)} s (of 3: ` +
        `${runs[i].map((r) => (r.ms / 1000).toFixed(2)).join(', ')}), main thread busy ` +
        `${Median(runs[i].map((r) => r.busy)).toFixed(1)} %`);
  }
}

// Into the rotation at the gentle pace, whose drawing lasts about a minute:
// a key, the picture drawn, then the main thread's busy time over 10 s. Not
// for a gpu: folder, whose drawing on the CPU takes far longer.
async function BusyWhileRotating(server, hash, scale) {
  const { page, metric } = server;
  await page.bringToFront();
  await page.setViewport({ width: 1280, height: 1000, deviceScaleFactor: scale });
  await page.goto(`${server.origin}?rotating=${hash}${scale}#seed=0x2A1E0C07${hash}`);
  await page.waitForFunction(() => typeof zeltranPage !== 'undefined' && zeltranPage.framesShown > 0);
  await page.keyboard.press('Enter');
  const drawn = await (await page.waitForFunction(PictureComplete,
      { timeout: 180000, polling: 200 })).jsonValue();
  const busyShare = async () => {
    const busy0 = await metric('TaskDuration');
    const start = Date.now();
    await new Promise((resolve) => setTimeout(resolve, 10000));
    const busy = (await metric('TaskDuration')) - busy0;
    return `${(100 * busy / ((Date.now() - start) / 1000)).toFixed(2)} %`;
  };
  const seen = await busyShare();
  const other = await browser.newPage();
  await other.bringToFront();
  await page.waitForFunction(() => document.hidden);
  const hidden = await busyShare();
  await other.close();
  await page.bringToFront();
  console.log(`${Label(server)}main thread busy while rotating at ${drawn.size} (${drawn.drawnWith}): ` +
      `${seen}; in a hidden tab ${hidden}`);
}
for (const [hash, scale] of [['', 1], ['&hires', 1], ['&hires', 3]]) {
  for (const server of servers.filter((entry) => !entry.gpu)) {
    try {
      await BusyWhileRotating(server, hash, scale);
    } catch (error) {
      console.log(`${Label(server)}rotating${hash ? ' with #hires' : ''} at device pixel ratio ` +
          `${scale}: ${error.message}`);
    }
  }
}
await browser.close();
for (const server of servers) await server.close();
rmSync(profile, { recursive: true, force: true });
