'use strict';
// The Sightline wrapper and the ring reader against the built sightline on a private X server,
// with tools/test_window as the meeting window.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  hostkit, builtProgram, delay, startXvfb, openTestWindow, meetingWindowOptions, removeRing,
} = require('./support');

const {
  Sightline, FrameRingReader, ReadStatus, HelperError, HelperExitedError, HelperTimeoutError,
  SupersededError, ocrItemRect, windowToFrameRect,
} = hostkit;

let x;
test.before(async () => {
  x = await startXvfb();
});
test.after(() => x?.stop());

// sightline on the test's X server, ended (and its ring removed) after the test.
async function startSightline(t) {
  const sightline = await Sightline.start({ program: builtProgram('sightline/sightline'), env: x.env });
  t.after(async () => {
    await sightline.close();
    removeRing(sightline.pid);
  });
  return sightline;
}

async function openWindow(t, options) {
  const window = await openTestWindow(x.display, options);
  t.after(() => window.close());
  return window;
}

async function followedCall(sightline, windowId) {
  if (sightline.call?.windowId === windowId) return sightline.call;
  await sightline.waitForEvent('call-detected', { filter: (event) => event.windowId === windowId });
  return sightline.call;
}

test('frames read with positioned reads are whole while the window changes flat out', async (t) => {
  const sightline = await startSightline(t);
  const window = await openWindow(t, meetingWindowOptions({ extra: ['--solid', 'ff0000'] }));
  await followedCall(sightline, window.id);
  const capture = await sightline.startCapture(window.id);
  assert.deepEqual([capture.width, capture.height, capture.slots], [1280, 720, 3]);
  assert.equal(capture.shm, sightline.ringPath);
  assert.equal(sightline.capture, capture);
  const reader = FrameRingReader.open(capture.shm, capture);
  t.after(() => reader.close());

  let painting = true;
  const painter = (async () => {
    const colours = ['ff0000', '00ff00', '0000ff', 'ffff00', '00ffff', 'ff00ff'];
    for (let i = 0; painting; i++) await window.command(`content solid ${colours[i % 6]}`);
  })();
  const pixels = Buffer.alloc(reader.frameBytes);
  let copied = 0;
  let torn = 0;
  const colours = new Set();
  let last = null;
  const end = Date.now() + 3000;
  while (Date.now() < end) {
    const read = reader.readNewest(last, { into: pixels });
    if (read.status !== ReadStatus.copied) {
      await delay(1);
      continue;
    }
    last = read.frame;
    copied += 1;
    const words = new Uint32Array(pixels.buffer, pixels.byteOffset, pixels.length / 4);
    colours.add(words[0]);
    if (words.some((word) => word !== words[0])) torn += 1;
  }
  painting = false;
  await painter;
  assert.equal(torn, 0, `${torn} of ${copied} frames were torn`);
  assert.ok(copied > 20, `only ${copied} frames copied`);
  assert.ok(colours.size >= 3, 'the window did not change while the reader read');

  // BGRA as sightline writes it, and RGBA with alpha 255 on request.
  await window.command('content solid 336699');
  let rgba;
  for (let tries = 0; tries < 200; tries++) {
    const read = await reader.waitForFrame(last, { rgba: true, timeoutMs: 1000 });
    if (read.status === ReadStatus.copied) {
      last = read.frame;
      rgba = [...read.pixels.subarray(0, 4)];
      if (rgba[0] === 0x33) break;
    }
  }
  assert.deepEqual(rgba, [0x33, 0x66, 0x99, 0xff]);
});

test('a new capture makes the old file stale; stopCapture resolves with the file gone',
  async (t) => {
    const sightline = await startSightline(t);
    const window = await openWindow(t, meetingWindowOptions({ extra: ['--pattern'] }));
    await followedCall(sightline, window.id);
    const first = await sightline.startCapture(window.id);
    const oldReader = FrameRingReader.open(first.shm, first);
    t.after(() => oldReader.close());
    const frame = await oldReader.waitForFrame();
    assert.equal(frame.status, ReadStatus.copied);

    const second = await sightline.startCapture(window.id);
    assert.equal(second.shm, first.shm);
    assert.equal(oldReader.isStale(), true);
    assert.equal(oldReader.readNewest(frame.frame).status, ReadStatus.stale);
    const newReader = FrameRingReader.open(second.shm, second);
    t.after(() => newReader.close());
    assert.equal((await newReader.waitForFrame()).status, ReadStatus.copied);

    await sightline.stopCapture();
    assert.equal(fs.existsSync(sightline.ringPath), false);
    assert.equal(sightline.capture, null);
    assert.equal(newReader.readNewest().status, ReadStatus.stale);
    // A stop with nothing running is answered all the same.
    await sightline.stopCapture();
  });

test('capture requests that fail or give way are told apart', async (t) => {
  const sightline = await startSightline(t);
  const window = await openWindow(t, meetingWindowOptions());
  await followedCall(sightline, window.id);
  await assert.rejects(sightline.startCapture(4242),
    (error) => error instanceof HelperError &&
      error.helperMessage === 'capture: window 4242 not found');
  // Three starts at once: the first two give way, the last one runs.
  const starts = [sightline.startCapture(window.id), sightline.startCapture(4242),
    sightline.startCapture(window.id)];
  const [first, second, third] = await Promise.allSettled(starts);
  assert.ok(first.reason instanceof SupersededError, String(first.reason));
  assert.ok(second.reason instanceof SupersededError, String(second.reason));
  assert.equal(third.status, 'fulfilled');
  assert.equal(third.value.windowId, window.id);
  // The not-found error of the start of 4242, had it come before it was stopped, was not taken
  // for the last start's: that one holds a running capture.
  assert.equal(fs.existsSync(third.value.shm), true);
  assert.throws(() => sightline.startCapture(-1), TypeError);
  assert.throws(() => sightline.startCapture(2 ** 32), TypeError);
  // The stop of a start that was not answered yet gives the start way.
  const gaveWay = assert.rejects(sightline.startCapture(window.id), SupersededError);
  await sightline.stopCapture();
  await gaveWay;
  assert.equal(fs.existsSync(sightline.ringPath), false);
});

test('ocr answers by request; "no active call" goes to the request it answers', async (t) => {
  const sightline = await startSightline(t);
  // No call window yet: every request is refused, each exactly once.
  const refused = await Promise.allSettled([1, 2, 3].map(
    (i) => sightline.ocr({ x: 0, y: 0, w: 10 * i, h: 10 })));
  for (const outcome of refused) {
    assert.ok(outcome.reason instanceof HelperError, String(outcome.reason));
    assert.equal(outcome.reason.helperMessage, 'ocr: no active call');
  }

  const window = await openWindow(t, meetingWindowOptions({
    extra: ['--font-size', '40', '--text', 'Agenda release checklist\\nSpeaker Dana Whitfield'],
  }));
  const call = await followedCall(sightline, window.id);
  const [top, whole] = await Promise.all([
    sightline.ocr({ x: 0, y: 0, w: call.bounds.w, h: 72 }, { reqId: 'top' }),
    sightline.ocr({ x: 0, y: 0, w: call.bounds.w, h: call.bounds.h }),
  ]);
  assert.equal(top.reqId, 'top');
  assert.match(top.text, /Agenda/);
  assert.doesNotMatch(top.text, /Speaker/);
  assert.match(whole.text, /Agenda release checklist.*Speaker Dana Whitfield/);
  assert.deepEqual(whole.bbox, [0, 0, call.bounds.w, call.bounds.h]);
  assert.throws(() => sightline.ocr({ x: 0, y: 0, w: NaN, h: 1 }), TypeError);

  // A request under way when the call ends is answered by its result; the one sent after the
  // end is refused. The refusal is not taken for the earlier request.
  const accepted = sightline.ocr({ x: 0, y: 0, w: call.bounds.w, h: call.bounds.h });
  const ended = sightline.waitForEvent('call-ended');
  await window.close();
  await ended;
  const late = sightline.ocr({ x: 0, y: 0, w: 100, h: 100 });
  await assert.rejects(late, (error) => error.helperMessage === 'ocr: no active call');
  const result = await accepted;
  assert.equal(result.event, 'ocr-result');
});

test('item boxes carry over from window pixels to a scaled frame', async (t) => {
  const sightline = await startSightline(t);
  // 1600x1000 is captured scaled to 1152x720.
  const window = await openWindow(t, meetingWindowOptions({
    size: '1600x1000', position: '0,0',
    extra: ['--font-size', '48', '--text', 'Quarterly numbers'],
  }));
  const call = await followedCall(sightline, window.id);
  const capture = await sightline.startCapture(window.id);
  assert.deepEqual([capture.width, capture.height], [1152, 720]);
  const reader = FrameRingReader.open(capture.shm, capture);
  t.after(() => reader.close());
  const read = await reader.waitForFrame(null, { rgba: true });
  assert.equal(read.status, ReadStatus.copied);
  const crop = { x: 0, y: 0, w: call.bounds.w, h: call.bounds.h };
  const ocr = await sightline.ocr(crop);
  assert.ok(ocr.items.length > 0, 'no text recognised');
  const inFrame = windowToFrameRect(ocrItemRect(ocr.items[0], crop, call.bounds), capture,
    call.bounds);
  // Dark text inside the item's rectangle on the frame; the white ground above it.
  const darkRows = (fromRow, toRow) => {
    let dark = 0;
    for (let row = Math.max(0, Math.floor(fromRow)); row < Math.min(720, Math.ceil(toRow)); row++) {
      for (let col = Math.floor(inFrame.x); col < Math.ceil(inFrame.x + inFrame.w); col++) {
        if (read.pixels[(row * capture.width + col) * 4] < 96) dark += 1;
      }
    }
    return dark;
  };
  assert.ok(darkRows(inFrame.y, inFrame.y + inFrame.h) > 50, JSON.stringify(inFrame));
  assert.equal(darkRows(inFrame.y - 12, inFrame.y - 4), 0, JSON.stringify(inFrame));
});

test('a crashed sightline fails what waits on it and leaves no ring file', async (t) => {
  const sightline = await startSightline(t);
  const window = await openWindow(t, meetingWindowOptions({ extra: ['--text', 'Notes'] }));
  const call = await followedCall(sightline, window.id);
  const capture = await sightline.startCapture(window.id);
  const exited = new Promise((resolve) => sightline.once('exit', resolve));
  const waiting = assert.rejects(sightline.ocr({ x: 0, y: 0, w: call.bounds.w, h: call.bounds.h }),
    HelperExitedError);
  process.kill(sightline.pid, 'SIGKILL');
  const exit = await exited;
  assert.equal(exit.signal, 'SIGKILL');
  await waiting;
  assert.equal(fs.existsSync(capture.shm), false);
  assert.equal(sightline.capture, null);
  await assert.rejects(sightline.waitForEvent('geometry'), HelperExitedError);
  await assert.rejects(sightline.startCapture(window.id), HelperExitedError);
  await sightline.stopCapture();
});

test('close ends sightline through its input, capture or not', async (t) => {
  const sightline = await startSightline(t);
  const window = await openWindow(t, meetingWindowOptions());
  await followedCall(sightline, window.id);
  const capture = await sightline.startCapture(window.id);
  const exit = await sightline.close();
  assert.deepEqual(exit, { code: 0, signal: null, error: null });
  assert.equal(fs.existsSync(capture.shm), false);
});

test('the followed call follows call-detected, geometry and call-ended', async (t) => {
  const sightline = await startSightline(t);
  const window = await openWindow(t, meetingWindowOptions({ position: '100,80' }));
  const call = await followedCall(sightline, window.id);
  assert.equal(call.app, 'zoom');
  assert.deepEqual(call.bounds, { x: 100, y: 80, w: 1280, h: 720 });
  await window.command('move 300 200');
  await sightline.waitForEvent('geometry', { filter: (event) => event.bounds.x === 300 });
  assert.deepEqual(sightline.call.bounds, { x: 300, y: 200, w: 1280, h: 720 });
  const ended = sightline.waitForEvent('call-ended');
  await window.close();
  await ended;
  assert.equal(sightline.call, null);
});

test('a program that cannot run is an exit, not a hang', async () => {
  await assert.rejects(Sightline.start({ program: '/nonexistent/sightline' }),
    (error) => error instanceof HelperExitedError && /could not be started/.test(error.message));
});

test('a sightline that stops answering times requests out and is killed by close', async (t) => {
  const sightline = await startSightline(t);
  const window = await openWindow(t, meetingWindowOptions());
  const call = await followedCall(sightline, window.id);
  const capture = await sightline.startCapture(window.id);
  process.kill(sightline.pid, 'SIGSTOP');
  await assert.rejects(sightline.ocr({ x: 0, y: 0, w: call.bounds.w, h: 50 }, { timeoutMs: 300 }),
    (error) => error instanceof HelperTimeoutError && error.code === 'HELPER_TIMEOUT');
  await assert.rejects(sightline.stopCapture({ timeoutMs: 300 }), HelperTimeoutError);
  // A stopped process reads no end of input and takes no SIGTERM; SIGKILL ends it.
  const exit = await sightline.close({ timeoutMs: 300 });
  assert.equal(exit.signal, 'SIGKILL');
  assert.equal(fs.existsSync(capture.shm), false);
});

test('output lines that are no events are passed over', async (t) => {
  const script = path.join(os.tmpdir(), `hostkit-noisy-${process.pid}.sh`);
  fs.writeFileSync(script, [
    '#!/bin/sh',
    'echo "not json"',
    'echo "[1,2]"',
    'echo \'{"no":"event"}\'',
    'head -c 300000 /dev/zero | tr "\\0" x; echo',
    'echo \'{"event":"ready"}\'',
    'exec cat >/dev/null',
  ].join('\n'), { mode: 0o755 });
  t.after(() => fs.rmSync(script, { force: true }));
  const unreadable = [];
  const noisy = new Sightline(script, [], { stdin: 'pipe' });
  noisy.on('unreadable', (line) => unreadable.push(line));
  await noisy.waitForEvent('ready');
  assert.deepEqual(unreadable.slice(0, 3), ['not json', '[1,2]', '{"no":"event"}']);
  assert.equal(unreadable[3].length, 300000);
  assert.deepEqual(await noisy.close(), { code: 0, signal: null, error: null });
});
