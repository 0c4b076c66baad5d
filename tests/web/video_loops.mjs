// Video loops as a person plays them: Debian's Chromium, headless, driven by
// puppeteer-core, plays each container's loop of `zeltran --record` in a
// looping, muted, autoplaying <video> across several wraps, and counts the
// frames it shows (requestVideoFrameCallback). A player holds its last frame
// for a moment each time it wraps round (Chromium for a display frame or
// two): a loop must be long enough that those holds cost next to nothing of
// the time played. A loop of one period (ten frames, 0.14 s) is measured
// beside them for the record: it wraps seven times a second.
//
// Environment: ZELTRAN (the program).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const zeltran = process.env.ZELTRAN;
const scratch = mkdtempSync(join(tmpdir(), 'zeltran-loops-'));
let browser;

before(async () => {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true,
    userDataDir: mkdtempSync(join(scratch, 'profile-')), args });
});

after(async () => {
  if (browser) await browser.close();
  rmSync(scratch, { recursive: true, force: true });
});

// The videos `names` played side by side in one page for `seconds`: for
// each, every frame shown, as [time shown in ms, the frame's time in the
// video in s], and its length.
async function Play(names, seconds) {
  const page = await browser.newPage();
  try {
    const html = join(scratch, 'play.html');
    writeFileSync(html, '<!doctype html><body style="margin:0;background:#808080">' +
      names.map((name) => `<video src="${name}" loop muted autoplay width=320 height=240></video>`)
        .join(''));
    await page.goto(`file://${html}`);
    return await page.evaluate(async (ms) => {
      const videos = [...document.querySelectorAll('video')];
      await Promise.all(videos.map((video) => video.readyState >= 3 ? null :
        new Promise((ready, failed) => {
          video.addEventListener('canplaythrough', ready, { once: true });
          video.addEventListener('error', () => failed(new Error(`cannot play ${video.src}`)),
            { once: true });
        })));
      return await Promise.all(videos.map((video) => new Promise((done) => {
        const shown = [];
        let start = null;
        const frame = (now, metadata) => {
          start ??= now;
          shown.push([now, metadata.mediaTime]);
          if (now - start < ms) video.requestVideoFrameCallback(frame);
          else done({ shown, duration: video.duration });
        };
        video.requestVideoFrameCallback(frame);
      })));
    }, seconds * 1000);
  } finally {
    await page.close();
  }
}

// What a play shows: how often a frame came, how many wraps there were and
// what share of the time played the player held still at them, beyond its
// usual interval between frames.
function Measure({ shown, duration }) {
  const intervals = [];
  const wraps = [];
  for (let i = 1; i < shown.length; i++) {
    const interval = shown[i][0] - shown[i - 1][0];
    intervals.push(interval);
    if (shown[i][1] < shown[i - 1][1]) wraps.push(interval);
  }
  const sorted = [...intervals].sort((a, b) => a - b);
  const usual = sorted[sorted.length >> 1];
  const played = shown.at(-1)[0] - shown[0][0];
  const held = wraps.reduce((sum, interval) => sum + Math.max(0, interval - usual), 0);
  return { duration, usual, wraps: wraps.length, heldShare: held / played,
    framesPerSecond: (shown.length - 1) / (played / 1000),
    wrapIntervals: wraps.map((interval) => Math.round(interval)) };
}

test('each container\'s loop plays across its wraps without holding', async () => {
  // The default length, 4 s: two wraps at least in 9 s of play; and one period.
  const loops = [['loop.mp4', [], 9], ['loop.webm', [], 9], ['loop.mkv', [], 9],
    ['period.mp4', ['--seconds', '0.1'], 3]];
  for (const [name, extra] of loops) {
    execFileSync(zeltran, ['--seed', '0x2A1E0C07', '--record', join(scratch, name),
      '--size', '320x240', ...extra]);
  }
  for (const [name, extra, seconds] of loops) {
    const measured = Measure((await Play([name], seconds))[0]);
    console.log(`${name}: ${measured.duration.toFixed(3)} s, ` +
      `${measured.framesPerSecond.toFixed(1)} frames shown a second, usual interval ` +
      `${measured.usual.toFixed(1)} ms, ${measured.wraps} wraps of ` +
      `${measured.wrapIntervals.slice(0, 8).join(', ')} ms, ` +
      `${(100 * measured.heldShare).toFixed(2)} % of the time held at wraps`);
    if (name === 'period.mp4') continue;
    assert.ok(Math.abs(measured.duration - 4) < 0.1, `${name} lasts ${measured.duration} s`);
    // The play was a play: frames came at a display's pace, and it wrapped.
    assert.ok(measured.framesPerSecond > 20, `${name}: ${measured.framesPerSecond} frames a second`);
    assert.ok(measured.wraps >= 2, `${name}: ${measured.wraps} wraps`);
    // Holding at the wraps costs under 2 % of the time played.
    assert.ok(measured.heldShare < 0.02,
      `${name}: held ${(100 * measured.heldShare).toFixed(2)} % of the time at its wraps`);
  }
});
