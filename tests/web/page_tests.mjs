// The page in Debian's Chromium, headless, driven by puppeteer-core: the
// notice as the window draws it, keys and taps through the phases, the
// complete picture against `zeltran --render` through the registers, the
// pace of the colours, saving, the end and the new start; the page's words
// in the visitor's language, the pace a visitor chose or asked for, the
// hidden tab, the page opened from a file and offline.
//
// Environment: ZELTRAN_PAGE (the built page folder), ZELTRAN (the native
// program), ZELTRAN_TEXT_SCREEN (the native notice renderer).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { serveFolder } from './static_server.mjs';

const pageDir = resolve(process.env.ZELTRAN_PAGE);
const zeltran = process.env.ZELTRAN;
const textScreen = process.env.ZELTRAN_TEXT_SCREEN;
const scratch = mkdtempSync(join(tmpdir(), 'zeltran-page-'));
const kSeed = '0x2A1E0C07';

// --- the page folder served on 127.0.0.1, as any web server would serve it
let server;
let origin;
let browser;

before(async () => {
  server = await serveFolder(pageDir);
  origin = server.origin;
  // WebGL2 on the CPU (SwiftShader), which Chromium gives without a GPU only
  // when asked.
  const args = ['--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--disable-quic',
    '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true,
    userDataDir: mkdtempSync(join(scratch, 'profile-')), args });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  rmSync(scratch, { recursive: true, force: true });
});

// --- PNG and PPM, enough for the files these tests meet
function DecodePng(bytes) {
  let offset = 8;
  let width = 0, height = 0, colorType = 0, palette = null;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    const chunk = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      assert.equal(chunk[8], 8, 'PNG bit depth');
      colorType = chunk[9];
      assert.equal(chunk[12], 0, 'PNG interlace');
    } else if (type === 'PLTE') {
      palette = chunk;
    } else if (type === 'IDAT') {
      data.push(chunk);
    }
    offset += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colorType];
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = (value + predictor) & 0xFF;
    }
  }
  // As RGB triples, and the indices of an indexed image.
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++) {
    if (colorType === 3) {
      palette.copy(rgb, i * 3, out[i] * 3, out[i] * 3 + 3);
    } else {
      rgb[i * 3] = out[i * channels];
      rgb[i * 3 + 1] = out[i * channels + (channels >= 3 ? 1 : 0)];
      rgb[i * 3 + 2] = out[i * channels + (channels >= 3 ? 2 : 0)];
    }
  }
  return { width, height, rgb, indices: colorType === 3 ? out : null };
}

function DecodePpm(bytes) {
  const header = bytes.toString('latin1', 0, 20).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  assert.ok(header, 'PPM header');
  return { width: Number(header[1]), height: Number(header[2]), rgb: bytes.subarray(header[0].length) };
}

// --- the page
// In the page, before its script: no WebGL2 ('none'), or a GPU's renderer
// name for WebGL2 ('gpu').
function PretendWebgl2(webgl2) {
  if (webgl2 === 'none') {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind === 'webgl2' ? null : getContext.call(this, kind, ...rest);
    };
    return;
  }
  const getParameter = WebGL2RenderingContext.prototype.getParameter;
  WebGL2RenderingContext.prototype.getParameter = function (name) {
    const unmaskedRenderer = 0x9246;  // WEBGL_debug_renderer_info's
    return name === unmaskedRenderer || name === this.RENDERER ? 'A GPU' :
      getParameter.call(this, name);
  };
}

// `languages` stands for navigator.languages; `reducedMotion` for the
// browser's prefers-reduced-motion; `context` a browser context of its own
// (its own storage) instead of the shared one; `webgl2` the browser's
// WebGL2: 'cpu' as Chromium gives it here (SwiftShader, on the CPU), 'none'
// none, 'gpu' the same SwiftShader named as a GPU's renderer.
async function OpenPage(hash = '', viewport = { width: 1024, height: 800 },
    { languages, reducedMotion, context, url = origin + hash, state = 'running',
      webgl2 = 'cpu' } = {}) {
  const page = await (context || browser).newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  if (webgl2 !== 'cpu') await page.evaluateOnNewDocument(PretendWebgl2, webgl2);
  if (languages) {
    await page.evaluateOnNewDocument((list) => {
      Object.defineProperty(navigator, 'languages', { get: () => list });
    }, languages);
  }
  if (reducedMotion) {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  }
  await page.setViewport(viewport);
  await page.goto(url);
  await page.waitForFunction((state) => typeof zeltranPage !== 'undefined' &&
      zeltranPage.state === state, {}, state);
  return page;
}

// Resolves once the page in `page` is the one running at `pace` (a reload
// is asked for: the old document answers until it goes).
const RunningAt = (page, pace) => page.waitForFunction((pace) =>
  typeof zeltranPage !== 'undefined' && zeltranPage.pace === pace &&
      zeltranPage.state === 'running', {}, pace);

const Box = (page, selector) => page.$eval(selector, (e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, bottom: r.bottom };
});

// The canvas as RGB triples, with the retrace the program showed it at.
async function Canvas(page) {
  const shot = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = zeltranPage.pixels();
    const rgb = new Uint8Array(canvas.width * canvas.height * 3);
    for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
      rgb[j] = data[i]; rgb[j + 1] = data[i + 1]; rgb[j + 2] = data[i + 2];
    }
    let binary = '';
    for (let i = 0; i < rgb.length; i += 8192) binary += String.fromCharCode(...rgb.subarray(i, i + 8192));
    return { width: canvas.width, height: canvas.height, frameNumber: zeltranPage.frameNumber,
      rgb: btoa(binary) };
  });
  return { ...shot, rgb: Buffer.from(shot.rgb, 'base64') };
}

async function WaitForCanvas(page, predicate, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const shot = await Canvas(page);
    if (predicate(shot)) return shot;
    if (Date.now() > deadline) assert.fail(`the canvas never showed ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Whether the canvas shows the indexed image through one set of registers:
// pixels of one index share one colour, and different colours mean different
// indices.
function ThroughRegisters(shot, reference) {
  if (shot.width !== reference.width || shot.height !== reference.height) return false;
  const colorOf = new Map();
  const indexOf = new Map();
  for (let i = 0; i < reference.indices.length; i++) {
    const color = shot.rgb.readUIntBE(i * 3, 3);
    const index = reference.indices[i];
    if (colorOf.has(index) ? colorOf.get(index) !== color : false) return false;
    if (indexOf.has(color) ? indexOf.get(color) !== index : false) return false;
    colorOf.set(index, color);
    indexOf.set(color, index);
  }
  return true;
}

// The complete picture, then two steps of its colours: the drawing has
// ended and the rotation runs, so the next key ends the rotation (a key just
// as the drawing ends would be read and discarded with the drawing's keys).
async function WaitForRotation(page, reference) {
  let shot = await WaitForCanvas(page, (s) => ThroughRegisters(s, reference), 'the complete picture');
  for (let step = 0; step < 2; step++) {
    const before = shot.rgb;
    shot = await WaitForCanvas(page, (s) => ThroughRegisters(s, reference) && !s.rgb.equals(before),
        'the colours turning');
  }
  return shot;
}

// The colours' pace, in two parts. Each frame comes with the retrace it
// shows in the program's own time, which the page's clock paces. First the
// retraces' pace against the page's clock, from the frames shown soonest
// after their retrace in the first and the last third of a stretch (how late
// the others came says nothing of the program's clock). Then the steps per
// retrace. The program runs only when the page's timers fire, and on a busy
// machine the page is now and then not run when they are due; a retrace that
// begins meanwhile may go by unseen, and the program takes up at the retrace
// of the moment without a step for the one it missed, as a PC's program
// does. So a retrace is left out, with its steps, when it begins while a
// timer waits past its time, or within a frame's time of a frame shown late
// (the program behind the page's clock); stretches of 3 s of page time are
// measured until 210 retraces (3 s of the program's time) are left. "Late"
// is 5 ms: timers fire up to 1 ms early or late, Chrome holds short ones to
// 4 ms, and missing a retrace takes 10 ms or more. A frame may also go
// unshown: on a busy page the picture skips frames that take long to show.
async function MeasureColourPace(page) {
  const period = 1000 / 70.086;
  const kLate = 5;
  let retraces = 0;
  let steps = 0;
  let retracesPerSecond = 0;
  for (let stretch = 0; stretch < 10 && retraces < 210; stretch++) {
    const { frames, waits } = await page.evaluate((kLate) => new Promise((resolve) => {
      const canvas = document.getElementById('screen');
      const show = zeltranPage.show;
      const pageSetTimeout = window.setTimeout;
      const frames = [];
      const waits = [];
      window.setTimeout = (callback, ms = 0, ...rest) => {
        const due = performance.now() + Math.max(ms, 4);
        return pageSetTimeout((...args) => {
          const fired = performance.now();
          if (fired - due > kLate) waits.push({ due, fired });
          callback(...args);
        }, ms, ...rest);
      };
      zeltranPage.show = (...args) => {
        show(...args);
        // One row: every step changes the colour of every band.
        const pixels = new Uint32Array(zeltranPage.pixels(canvas.height >> 1, 1).buffer);
        let sample = 0;
        for (let i = 0; i < pixels.length; i++) sample = (Math.imul(sample, 31) + pixels[i]) | 0;
        frames.push({ at: performance.now(), retrace: zeltranPage.frameNumber, sample });
        if (frames.at(-1).at - frames[0].at >= 3000) {
          zeltranPage.show = show;
          window.setTimeout = pageSetTimeout;
          resolve({ frames, waits });
        }
      };
    }), kLate);
    // Where each retrace begins on the page's clock: no frame is shown
    // before its retrace.
    const lateness = (f) => f.at - f.retrace * period;
    const origin = Math.min(...frames.map(lateness));
    const soonest = (from, to) => frames.filter((f) => f.at >= from && f.at <= to)
        .reduce((best, f) => (lateness(f) < lateness(best) ? f : best));
    const first = frames[0].at;
    const span = frames.at(-1).at - first;
    const early = soonest(first, first + span / 3);
    const late = soonest(first + 2 * span / 3, first + span);
    if (stretch === 0) {
      retracesPerSecond = (late.retrace - early.retrace) / ((late.at - early.at) / 1000);
    }
    // The steps shown at each retrace, from the first step of the stretch.
    const start = frames.findIndex((f, i) => i > 0 && f.sample !== frames[i - 1].sample);
    assert.ok(start > 0, 'the colours did not turn');
    const stepsAt = new Map();
    for (let i = start + 1; i < frames.length; i++) {
      if (frames[i].sample === frames[i - 1].sample) continue;
      stepsAt.set(frames[i].retrace, (stepsAt.get(frames[i].retrace) ?? 0) + 1);
    }
    const shownLate = frames.filter((f) => lateness(f) - origin > kLate).map((f) => f.at);
    // A retrace the page showed no frame of, or the one after it (whose
    // change from the frame before may hold two steps), says nothing.
    const shown = new Set(frames.map((f) => f.retrace));
    for (let r = frames[start].retrace + 1; r <= frames.at(-1).retrace; r++) {
      const begins = origin + r * period;
      if (!shown.has(r) || !shown.has(r - 1) ||
          shownLate.some((at) => Math.abs(at - begins) <= period) ||
          waits.some((w) => begins >= w.due - 1 && begins <= w.fired + 1)) {
        continue;
      }
      retraces++;
      steps += stepsAt.get(r) ?? 0;
    }
  }
  return { retracesPerSecond, retraces, stepsPerSecond: steps / retraces * 70.086 };
}

const IsGrey = (shot) => {
  for (let i = 0; i < shot.rgb.length; i += 3) {
    if (shot.rgb[i] !== shot.rgb[i + 1] || shot.rgb[i] !== shot.rgb[i + 2]) return false;
  }
  return true;
};

// The picture saved with the page's button: the PNG the browser downloads,
// and its name.
async function SaveWithButton(page) {
  const downloads = mkdtempSync(join(scratch, 'downloads-'));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('button[data-action="save"]');
  const deadline = Date.now() + 10000;
  while (!readdirSync(downloads).some((name) => name.endsWith('.png'))) {
    assert.ok(Date.now() < deadline, 'no PNG was saved');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const name = readdirSync(downloads).find((file) => file.endsWith('.png'));
  return { name, png: DecodePng(readFileSync(join(downloads, name))) };
}

function RenderReference(seed, scene = 1, size = '320x200') {
  const file = join(scratch, `render-${seed}-${scene}-${size}.png`);
  const sized = size === '320x200' ? [] : ['--size', size];
  execFileSync(zeltran, ['--seed', seed, '--scene', String(scene), '--render', file, ...sized]);
  return DecodePng(readFileSync(file));
}

test('the notice is the window\'s text screen, pixel for pixel', async () => {
  const page = await OpenPage('#pace=original');
  const shot = await Canvas(page);
  assert.equal(`${shot.width}x${shot.height}`, '720x400');
  const reference = DecodePpm(execFileSync(textScreen, [String(shot.frameNumber)], { maxBuffer: 1 << 22 }));
  assert.equal(`${reference.width}x${reference.height}`, '720x400');
  let differing = 0;
  for (let i = 0; i < shot.rgb.length; i++) differing += shot.rgb[i] !== reference.rgb[i];
  assert.equal(differing, 0, 'components that differ from the window\'s text screen');
  // The server sends the program compressed, as the browser accepts it.
  const wasm = await page.evaluate(() => performance.getEntriesByType('resource')
      .filter((e) => e.name.endsWith('/zeltran.wasm'))
      .map((e) => ({ encoded: e.encodedBodySize, decoded: e.decodedBodySize }))[0]);
  assert.ok(wasm.encoded > 0 && wasm.encoded < wasm.decoded / 2,
      `zeltran.wasm sent in ${wasm.encoded} bytes for ${wasm.decoded}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('taps and keys take the seeded page through the phases to its end and a new start',
    async () => {
  const page = await OpenPage(`#seed=${kSeed}&pace=original`,
      { width: 390, height: 844, hasTouch: true, isMobile: true });
  // The picture as large as the width allows, in 4:3.
  const box = await (await page.$('#screen')).boundingBox();
  assert.ok(Math.abs(box.width - 390) <= 1 && Math.abs(box.width / box.height - 4 / 3) < 0.01,
      `canvas at ${box.width}x${box.height}`);
  const reference = RenderReference(kSeed);
  // Buttons a finger can hit.
  const heights = await page.$$eval('#controls button:not([hidden])',
      (buttons) => buttons.map((b) => b.getBoundingClientRect().height));
  assert.ok(heights.length === 5 && heights.every((h) => h >= 44), `buttons ${heights} px tall`);
  // What a tap does, at each moment, under the picture.
  const hint = () => page.$eval('#hint', (e) => e.textContent);
  const WaitForStage = (stage) => page.waitForFunction((stage) => zeltranPage.stage === stage, {}, stage);
  const hints = new Set();
  await WaitForStage('notice');
  hints.add(await hint());
  // A tap on a button that is no key is not a key: the notice stays.
  await page.tap('#controls button[data-action="save"]');
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(await page.evaluate(() => zeltranPage.stage), 'notice');

  // A tap ends the notice; the picture is drawn, and when complete it is the
  // exported one through the colour registers.
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  await WaitForStage('drawing');
  hints.add(await hint());
  await WaitForCanvas(page, (shot) => ThroughRegisters(shot, reference), 'the complete picture');
  assert.equal(await page.title(), 'ZELTRAN \u2014 seed 0x2A1E0C07');
  await WaitForStage('rotating');
  hints.add(await hint());

  // Paused, it holds still; the saved PNG is the canvas.
  await page.keyboard.press('Pause');
  const held = await WaitForCanvas(page, (shot) => ThroughRegisters(shot, reference), 'the picture');
  await new Promise((resolve) => setTimeout(resolve, 500));
  const still = await Canvas(page);
  assert.ok(still.rgb.equals(held.rgb), 'the paused picture changed');
  const { name, png } = await SaveWithButton(page);
  assert.equal(name, 'zeltran-2A1E0C07-scene1-001.png');
  assert.equal(`${png.width}x${png.height}`, '320x200');
  assert.ok(png.rgb.equals(still.rgb), 'the saved PNG is not the canvas');
  // The window's chord for saving, from the key table both share, saves too
  // (counted: the browser holds back a second download from the page).
  await page.evaluate(() => {
    window.saves = 0;
    zeltranPage.save = () => { window.saves++; };
  });
  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await page.keyboard.press('KeyS');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
  assert.equal(await page.evaluate(() => window.saves), 1, 'Ctrl+Shift+S did not save');

  // A key ends the pause; the colours turn at the PC's 70 steps a second.
  await page.keyboard.press('Shift');
  await page.keyboard.press('KeyA');  // ends the pause and is discarded
  const pace = await MeasureColourPace(page);
  assert.ok(Math.abs(pace.retracesPerSecond - 70.086) <= 1,
      `${pace.retracesPerSecond.toFixed(2)} retraces a second of page time`);
  assert.ok(pace.retraces >= 210, `the page ran on time for only ${pace.retraces} retraces`);
  assert.ok(Math.abs(pace.stepsPerSecond - 70.086) <= 1,
      `${pace.stepsPerSecond.toFixed(2)} steps a second`);

  // A tap starts the sweep (black and greys), a key the next scene.
  await page.touchscreen.tap(box.x + 10, box.y + 10);
  await WaitForCanvas(page, IsGrey, 'the sweep');
  await WaitForStage('sweeping');
  hints.add(await hint());
  assert.equal(hints.size, 4, `hints: ${[...hints].join(' / ')}`);
  const second = RenderReference(kSeed, 2);
  await page.keyboard.press('Enter');
  await WaitForRotation(page, second);
  // Its sweep, and ESC there ends the program.
  await page.keyboard.press('Space');
  await WaitForCanvas(page, IsGrey, 'the second sweep');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => zeltranPage.state === 'ended');
  assert.equal(await page.evaluate(() => zeltranPage.exitCode), 0);
  assert.match(await page.$eval('#status', (e) => e.hidden ? '' : e.textContent), /exit code 0/);
  const text = await Canvas(page);
  assert.equal(`${text.width}x${text.height}`, '720x400');

  // A key starts it again, at the notice.
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => zeltranPage.state === 'running' &&
      document.getElementById('status').hidden);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Ctrl+Break, and its chord, end the program with exit code 255', async () => {
  for (const press of [
    async (page) => { await page.keyboard.down('Control'); await page.keyboard.press('Pause');
      await page.keyboard.up('Control'); },
    async (page) => { await page.keyboard.down('Control'); await page.keyboard.down('Shift');
      await page.keyboard.press('KeyB'); await page.keyboard.up('Shift');
      await page.keyboard.up('Control'); },
  ]) {
    const page = await OpenPage(`#seed=${kSeed}&pace=original`);
    await press(page);
    await page.waitForFunction(() => zeltranPage.state === 'ended');
    assert.equal(await page.evaluate(() => zeltranPage.exitCode), 255);
    assert.match(await page.$eval('#status', (e) => e.textContent), /exit code 255/);
    await page.close();
  }
});

// The warning: its text, its language, and that it leaves the notice's last
// three lines (its keys) in view and takes taps for itself.
async function CheckWarning(page, language, text) {
  assert.equal(await page.evaluate(() => zeltranPage.pace), 'gentle');
  const warning = await page.$eval('#pace-warning', (e) => ({ hidden: e.hidden, text: e.textContent }));
  assert.equal(warning.hidden, false, 'no warning before the first scene');
  assert.match(warning.text, text);
  assert.equal(await page.evaluate(() => document.documentElement.lang), language);
  const screen = await Box(page, '#screen');
  const box = await Box(page, '#pace-warning');
  assert.ok(box.bottom <= screen.y + screen.height * 22 / 25,
      `the warning (to ${box.bottom}) covers the notice's keys (from ${screen.y + screen.height * 22 / 25})`);
  await page.mouse.click(box.x + 5, box.y + 5);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(await page.evaluate(() => zeltranPage.stage), 'notice', 'a tap on the warning was a key');
}

test('the page starts gentle, warns in the visitor\'s language, and offers the original pace',
    async () => {
  for (const [languages, language, text, viewport] of [
    [['fr-FR', 'fr'], 'fr', /photosensibles/, { width: 1280, height: 800 }],
    [['de-DE', 'en-GB'], 'en', /photosensitive/,
      { width: 844, height: 390, isMobile: true, hasTouch: true }],
  ]) {
    const context = await browser.createBrowserContext();
    const page = await OpenPage(`#seed=${kSeed}`, viewport, { languages, context });
    await CheckWarning(page, language, text);
    // Choosing the original pace starts the page afresh at it, without the warning.
    await page.click('#pace-warning button[data-pace="original"]');
    await RunningAt(page, 'original');
    assert.match(await page.evaluate(() => location.hash), /seed=0x2A1E0C07/);
    assert.equal(await page.$eval('#pace-warning', (e) => e.hidden), true);
    assert.deepEqual(page.errors, []);
    await context.close();
  }

  // Kept gentle: the warning goes once the first scene begins.
  const context = await browser.createBrowserContext();
  const gentle = await OpenPage('', undefined, { context });
  assert.equal((await gentle.$eval('#pace-warning', (e) => e.hidden)), false);
  await gentle.keyboard.press('Space');
  await gentle.waitForFunction(() => document.getElementById('pace-warning').hidden);
  assert.deepEqual(gentle.errors, []);
  await gentle.close();
  await context.close();
});

test('a link\'s original pace waits for the visitor\'s choice under reduced motion, ' +
    'and the gentle choice is remembered', async () => {
  // The browser asks for less motion: the link's original pace is held back
  // until it is chosen on the page itself.
  const reduced = await browser.createBrowserContext();
  let page = await OpenPage(`#seed=${kSeed}&pace=original`, undefined,
      { reducedMotion: true, context: reduced });
  await CheckWarning(page, 'en', /photosensitive/);
  assert.equal(await page.$eval('#pace-warning-link', (e) => e.hidden), false);
  await page.click('#pace-warning button[data-pace="original"]');
  await RunningAt(page, 'original');
  assert.equal(await page.$eval('#pace-warning', (e) => e.hidden), true);
  await reduced.close();

  // Gentle, chosen once: no warning on the next visit, and a link's original
  // pace waits for a choice again.
  const context = await browser.createBrowserContext();
  page = await OpenPage(`#seed=${kSeed}`, undefined, { context });
  await page.click('#pace-warning button[data-pace="gentle"]');
  assert.equal(await page.$eval('#pace-warning', (e) => e.hidden), true);
  await page.reload();
  await RunningAt(page, 'gentle');
  assert.equal(await page.$eval('#pace-warning', (e) => e.hidden), true);
  await page.goto(`${origin}?link#seed=${kSeed}&pace=original`);
  await RunningAt(page, 'gentle');
  assert.equal(await page.$eval('#pace-warning-link', (e) => e.hidden), false);
  assert.deepEqual(page.errors, []);
  await context.close();
});

test('F11 and the button toggle fullscreen; the picture fits a landscape screen', async () => {
  const page = await OpenPage('#pace=original', { width: 1280, height: 600 });
  const box = await (await page.$('#screen')).boundingBox();
  assert.ok(box.height <= 600 && Math.abs(box.width / box.height - 4 / 3) < 0.01,
      `canvas at ${box.width}x${box.height}`);
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement !== null);
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement === null);
  await page.click('button[data-action="fullscreen"]');
  await page.waitForFunction(() => document.fullscreenElement !== null);
  assert.equal(await page.evaluate(() => zeltranPage.state), 'running');
  // The controls stay in fullscreen, below the picture.
  const controls = await Box(page, '#controls');
  const screen = await Box(page, '#screen');
  assert.ok(controls.height >= 44 && controls.y >= screen.bottom - 1 && controls.bottom <= 601,
      `controls at ${JSON.stringify(controls)}, picture to ${screen.bottom}`);
  await page.close();

  // Embedded: without allow="fullscreen" the frame has no fullscreen button.
  const host = await browser.newPage();
  await host.setContent(`<iframe src="${origin}#pace=original" width="640" height="524"></iframe>` +
      `<iframe allow="fullscreen" src="${origin}#pace=original" width="640" height="524"></iframe>`);
  const frames = host.frames().filter((frame) => frame.url().startsWith(origin));
  assert.equal(frames.length, 2);
  const buttons = [];
  for (const frame of frames) {
    await frame.waitForFunction(() => typeof zeltranPage !== 'undefined' && zeltranPage.state === 'running');
    buttons.push(await frame.$eval('button[data-action="fullscreen"]', (e) => !e.hidden));
  }
  assert.deepEqual(buttons, [false, true], 'fullscreen buttons shown (without allow, with)');
  await host.close();
});

test('#hires draws the picture at the canvas\'s resolution, as --render --size does, and follows it',
    async () => {
  // Without WebGL2, through the 2D context as every other page; so too with
  // WebGL2 on the CPU.
  const flat = await OpenPage(`#seed=${kSeed}&pace=original&hires`, { width: 640, height: 524 },
      { webgl2: 'none' });
  assert.equal(await flat.evaluate(() => zeltranPage.drawnWith), '2d');
  await flat.keyboard.press('Enter');
  await WaitForRotation(flat, RenderReference(kSeed, 1, '640x480'));
  assert.deepEqual(flat.errors, []);
  await flat.close();
  const onCpu = await OpenPage(`#seed=${kSeed}&pace=original&hires`);
  assert.equal(await onCpu.evaluate(() => zeltranPage.drawnWith), '2d');
  await onCpu.close();

  // On a GPU, with WebGL2.
  const page = await OpenPage(`#seed=${kSeed}&pace=original&hires`, { width: 640, height: 524 },
      { webgl2: 'gpu' });
  assert.equal(await page.evaluate(() => zeltranPage.drawnWith), 'webgl2');
  const box = await (await page.$('#screen')).boundingBox();
  assert.equal(`${box.width}x${box.height}`, '640x480');
  await page.keyboard.press('Enter');
  await WaitForRotation(page, RenderReference(kSeed, 1, '640x480'));
  // Twice the device pixels on a smaller box (400 wide, the controls in
  // rows below): the same picture at 800 x 600.
  await page.setViewport({ width: 400, height: 600, deviceScaleFactor: 2 });
  await WaitForCanvas(page, (shot) => ThroughRegisters(shot, RenderReference(kSeed, 1, '800x600')),
      'the picture at 800 x 600');
  // The next scene, drawn row by row at that size.
  await page.keyboard.press('Space');
  await WaitForCanvas(page, IsGrey, 'the sweep');
  await page.keyboard.press('Space');
  const second = RenderReference(kSeed, 2, '800x600');
  await WaitForRotation(page, second);
  // Paused, the saved PNG is the canvas, at its size.
  await page.keyboard.press('Pause');
  await new Promise((resolve) => setTimeout(resolve, 500));
  const still = await Canvas(page);
  assert.ok(ThroughRegisters(still, second), 'the paused picture');
  const { name, png } = await SaveWithButton(page);
  assert.equal(name, 'zeltran-2A1E0C07-scene2-001.png');
  assert.equal(`${png.width}x${png.height}`, '800x600');
  assert.ok(png.rgb.equals(still.rgb), 'the saved PNG is not the canvas');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a hidden tab holds the program, wakes nothing, and goes on where it was', async () => {
  const page = await OpenPage(`#seed=${kSeed}&pace=original`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => zeltranPage.stage === 'rotating', { timeout: 30000 });
  // Every timer the page sets from now on, and when the tab is shown again.
  await page.evaluate(() => {
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) window.shownAt = performance.now();
    });
    window.timers = 0;
    const pageSetTimeout = window.setTimeout;
    window.setTimeout = (...args) => { window.timers++; return pageSetTimeout(...args); };
  });
  const other = await browser.newPage();
  await other.bringToFront();
  await page.waitForFunction(() => document.hidden);
  // Held: the last frames shown as the hold begins, then nothing runs.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const held = await page.evaluate(() => ({ frames: zeltranPage.framesShown, timers: window.timers,
    frameNumber: zeltranPage.frameNumber, at: performance.now() }));
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const later = await page.evaluate(() => ({ frames: zeltranPage.framesShown, timers: window.timers,
    stage: zeltranPage.stage }));
  assert.equal(later.frames, held.frames, 'frames shown while hidden');
  assert.equal(later.timers, held.timers, 'timers set while hidden');
  assert.equal(later.stage, 'rotating');
  // Shown again: the colours turn on, from the retrace where they stood (the
  // hidden time does not count on the program's clock).
  await page.bringToFront();
  await page.waitForFunction((frames) => !document.hidden && zeltranPage.framesShown > frames + 10,
      {}, held.frames);
  const resumed = await page.evaluate(() => ({ frameNumber: zeltranPage.frameNumber,
    seconds: (performance.now() - window.shownAt) / 1000 }));
  // A tenth of a second more for the frames between hiding and the hold.
  assert.ok(resumed.frameNumber - held.frameNumber <= 70.086 * (resumed.seconds + 0.1),
      `retrace ${resumed.frameNumber} after ${held.frameNumber}, ${resumed.seconds.toFixed(2)} s shown`);
  assert.equal(await page.evaluate(() => zeltranPage.stage), 'rotating');
  assert.deepEqual(page.errors, []);
  await other.close();
  await page.close();
});

test('the seed goes into the address once it is chosen', async () => {
  const page = await OpenPage('#pace=original');
  assert.doesNotMatch(await page.evaluate(() => location.hash), /seed/);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => zeltranPage.seed !== null);
  const { hash, title } = await page.evaluate(() => ({ hash: location.hash, title: document.title }));
  const seed = title.match(/seed (0x[0-9A-F]{8})$/)[1];
  assert.equal(hash, `#pace=original&seed=${seed}`);
  await page.close();
});

// The native program with the page's arguments, as a person would type them.
function Native(args) {
  const env = { ...process.env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'SDL_VIDEODRIVER']) delete env[name];
  return spawnSync(zeltran, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

test('the address is read as the command line: the native seed, or its one-line error', async () => {
  const still = join(scratch, 'seed.png');
  for (const [hash, wanted] of [
    ['#seed=010', 0x0A],  // decimal, as on the command line, not octal
    ['#seed=09', 9],
    ['#seed=0x0A', 0x0A],
    ['#seed=4294967296', 'error'],
    ['#seed=-1', 'error'],
    ['#seed=abc', 'error'],
    ['#hires=0', 'error'],
    ['#colour=red', 'error'],
  ]) {
    const error = wanted === 'error';
    const page = await OpenPage(hash, undefined, { state: error ? 'failed' : 'running' });
    const args = await page.evaluate(() => zeltranPage.arguments);
    if (error) {
      const native = Native(args);
      assert.equal(native.status, 2, `${hash}: the native program with ${args.join(' ')}`);
      const line = native.stderr.trim();
      assert.equal(await page.evaluate(() => zeltranPage.message), line, hash);
      assert.ok((await page.$eval('#status', (e) => (e.hidden ? '' : e.textContent))).includes(line));
    } else {
      const native = Native([...args, '--render', still]);
      assert.equal(native.status, 0, native.stderr);
      const seed = Number(native.stdout.match(/seed (0x[0-9A-F]{8})/)[1]);
      assert.equal(seed, wanted, `${hash}: the native program's seed`);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => zeltranPage.seed !== null);
      assert.equal(await page.evaluate(() => zeltranPage.seed), wanted, `${hash}: the page's seed`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('#advance runs the page unattended from #scene on, and the address follows the scenes',
    async () => {
  const page = await OpenPage(`#seed=${kSeed}&pace=original&scene=3&advance=1,0.5`);
  // No key: the notice ends by itself, and the first scene shown is the third.
  const third = RenderReference(kSeed, 3);
  await WaitForCanvas(page, (shot) => ThroughRegisters(shot, third), 'the third scene');
  assert.equal(await page.evaluate(() => zeltranPage.scene), 3);
  assert.match(await page.evaluate(() => location.hash), /&scene=3$/);
  // Its rotation and its sweep end by themselves too.
  await page.waitForFunction(() => zeltranPage.scene === 4, { timeout: 20000 });
  await page.waitForFunction(() => /&scene=4$/.test(location.hash));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('opened from a file, the page says how to serve it; served once, it opens offline',
    async () => {
  const page = await OpenPage('', undefined, { url: `file://${pageDir}/index.html`, state: 'failed' });
  const text = await page.$eval('#status', (e) => (e.hidden ? '' : e.textContent));
  assert.ok(text.includes(`python3 -m http.server --directory '${pageDir}/' 8000`), text);
  assert.equal(await page.$eval('#controls', (e) => e.hidden), true);
  await page.close();

  const context = await browser.createBrowserContext();
  const online = await OpenPage('#pace=original', undefined, { context });
  await online.evaluate(() => navigator.serviceWorker.ready);
  await online.setOfflineMode(true);
  await online.goto(`${origin}?offline#pace=original`);
  await online.waitForFunction(() => typeof zeltranPage !== 'undefined' && zeltranPage.state === 'running');
  assert.deepEqual(online.errors, []);
  await context.close();
});
