// Figures of the page in headless Chromium, for docs/performance.md (run by
// hand after scripts/web): the time from navigation to the notice on the
// canvas, the bytes a first visit costs (as the server compresses them), and
// the main thread's busy share while the colours rotate, with the VGA picture
// and with #hires (at the canvas's size in device pixels), seen and in a
// hidden tab, and how long the first scene takes to draw with and without
// #hires at device pixel ratios 1 and 3 (a desktop's large screen).
//   node tests/web/measure_page.mjs [build-web/page]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { serveFolder } from './static_server.mjs';

const pageDir = process.argv[2] || 'build-web/page';
const server = await serveFolder(pageDir);
const profile = mkdtempSync(join(tmpdir(), 'zeltran-measure-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', userDataDir: profile, args });
const page = await browser.newPage();
await page.setViewport({ width: 1280, height: 1000 });

const notices = [];
for (let run = 0; run < 5; run++) {
  await page.goto(`${server.origin}?run=${run}#seed=0x2A1E0C07`);
  await page.waitForFunction(() => typeof zeltranPage !== 'undefined' && zeltranPage.framesShown > 0);
  notices.push(await page.evaluate(() => performance.now()));
}
notices.sort((a, b) => a - b);
console.log(`time to the notice: median ${notices[2].toFixed(0)} ms (of 5: ${notices.map((t) => t.toFixed(0)).join(', ')})`);
const sent = [...server.sent].sort(([a], [b]) => a.localeCompare(b));
console.log(`a visit: ${sent.map(([path, bytes]) => `${path} ${bytes}`).join(', ')}; ` +
    `all ${sent.reduce((sum, [, bytes]) => sum + bytes, 0)} bytes`);

// Into the rotation: a key, the picture drawn (its bottom row no longer the
// first scene's black), then the main thread's busy time over 10 s.
const session = await page.createCDPSession();
await session.send('Performance.enable');
const metric = async (name) =>
  (await session.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
async function BusyWhileRotating(hash) {
  await page.goto(`${server.origin}?rotating=${hash}#seed=0x2A1E0C07${hash}`);
  await page.waitForFunction(() => typeof zeltranPage !== 'undefined' && zeltranPage.framesShown > 0);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => {
    const canvas = document.getElementById('screen');
    if (canvas.width === 720) return false;  // still the notice
    const row = canvas.getContext('2d').getImageData(0, canvas.height - 1, canvas.width, 1).data;
    for (let i = 0; i < row.length; i += 4) if (row[i] + row[i + 1] + row[i + 2] === 0) return false;
    return true;
  }, { timeout: 60000, polling: 200 });
  const size = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    return `${canvas.width} x ${canvas.height}`;
  });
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
  console.log(`main thread busy while rotating at ${size}: ${seen}; in a hidden tab ${hidden}`);
}
await BusyWhileRotating('');
await BusyWhileRotating('&hires');

// From the key that ends the notice to the picture's last row on the canvas
// (no black left in it), at the original pace, whose drawing lasts about
// 2.9 s: the program's own rows, and with #hires the bands drawn anew at the
// canvas's size, on the page's one thread.
async function DrawingTime(hash, scale) {
  await page.setViewport({ width: 980, height: 740, deviceScaleFactor: scale });
  await page.goto(`${server.origin}?drawing=${hash}${scale}#seed=0x2A1E0C07&pace=original${hash}`);
  await page.waitForFunction(() => typeof zeltranPage !== 'undefined' && zeltranPage.framesShown > 0);
  await page.keyboard.press('Enter');
  const start = await page.evaluate(() => performance.now());
  const end = await page.waitForFunction(() => {
    const canvas = document.getElementById('screen');
    if (canvas.width === 720) return false;  // still the notice
    const row = canvas.getContext('2d').getImageData(0, canvas.height - 1, canvas.width, 1).data;
    for (let i = 0; i < row.length; i += 4) if (row[i] + row[i + 1] + row[i + 2] === 0) return false;
    return performance.now();
  }, { timeout: 60000, polling: 20 });
  const size = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    return `${canvas.width} x ${canvas.height}`;
  });
  return { ms: (await end.jsonValue()) - start, size };
}
for (const scale of [1, 3]) {
  for (const hash of ['', '&hires']) {
    const runs = [];
    let size = '';
    for (let run = 0; run < 3; run++) {
      const drawn = await DrawingTime(hash, scale);
      runs.push(drawn.ms);
      size = drawn.size;
    }
    runs.sort((a, b) => a - b);
    console.log(`drawing the first scene${hash ? ' with #hires' : ''} at device pixel ratio ${scale} ` +
        `(${size}): median ${(runs[1] / 1000).toFixed(2)} s (of 3: ` +
        `${runs.map((t) => (t / 1000).toFixed(2)).join(', ')})`);
  }
}
await browser.close();
await server.close();
rmSync(profile, { recursive: true, force: true });
