'use strict';
// The Node ring reader against ring files written here byte by byte: the refusals, each status,
// the frame named by count and slot, stale files, RGBA, and hostile files at the path.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { hostkit } = require('./support');

const { FrameRingReader, ReadStatus, RingRefusedError, frameRingLayout: layout } = hostkit;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hostkit-ring-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
let fileCount = 0;
const freshPath = () => path.join(dir, `ring-${++fileCount}.shm`);

// A ring file as sightline makes it: the header, then three zeroed slots. `header` overrides
// fields; `bytes` overrides the file size.
function makeRing({ width = 4, height = 2, header = {}, bytes = undefined } = {}) {
  const fields = { magic: layout.MAGIC, width, height, stride: width * 4, slots: 3, ...header };
  const size = bytes ?? layout.fileBytes(fields.stride, fields.height);
  const file = Buffer.alloc(Math.max(size, 0));
  const head = Buffer.alloc(layout.HEADER_BYTES);
  head.writeUInt32LE(fields.magic, layout.MAGIC_OFFSET);
  head.writeInt32LE(fields.width, layout.WIDTH_OFFSET);
  head.writeInt32LE(fields.height, layout.HEIGHT_OFFSET);
  head.writeInt32LE(fields.stride, layout.STRIDE_OFFSET);
  head.writeInt32LE(fields.slots, layout.SLOT_COUNT_OFFSET);
  head.copy(file, 0, 0, Math.min(size, layout.HEADER_BYTES));
  const ringPath = freshPath();
  fs.writeFileSync(ringPath, file, { mode: 0o600 });
  return ringPath;
}

function writeWord(ringPath, offset, value) {
  const fd = fs.openSync(ringPath, 'r+');
  const word = Buffer.alloc(4);
  word.writeUInt32LE(value >>> 0);
  fs.writeSync(fd, word, 0, 4, offset);
  fs.closeSync(fd);
}

// Fills `slot` with pixels whose bytes are all `value`.
function fillSlot(ringPath, slot, value, { width = 4, height = 2 } = {}) {
  const fd = fs.openSync(ringPath, 'r+');
  fs.writeSync(fd, Buffer.alloc(width * 4 * height, value), 0, width * 4 * height,
    layout.slotOffset(slot, width * 4, height));
  fs.closeSync(fd);
}

// The writer's three steps for one frame: pixels into slot `index`, count, next index.
function writeFrame(ringPath, { index, count, value }) {
  fillSlot(ringPath, index, value);
  writeWord(ringPath, layout.FRAME_COUNT_OFFSET, count);
  writeWord(ringPath, layout.WRITE_INDEX_OFFSET, (index + 1) % 3);
}

test('files that are no ring are refused with the reason', async (t) => {
  const cases = [
    ['wrong magic', makeRing({ header: { magic: 0x12345678 } }), undefined, 'wrong magic'],
    ['zero width', makeRing({ header: { width: 0, stride: 0 } }), undefined,
      'width and height must be above 0'],
    ['padded rows', makeRing({ header: { stride: 20 } }), undefined, 'stride is not width * 4'],
    ['two slots', makeRing({ header: { slots: 2 } }), undefined, 'slot count is not 3'],
    ['one byte short', makeRing({ bytes: layout.fileBytes(16, 2) - 1 }), undefined,
      'file size does not match its header'],
    ['one byte long', makeRing({ bytes: layout.fileBytes(16, 2) + 1 }), undefined,
      'file size does not match its header'],
    ['another size than announced', makeRing(), { width: 4, height: 3 },
      'size differs from the announced 4x3'],
  ];
  for (const [name, ringPath, announced, reason] of cases) {
    await t.test(name, () => {
      assert.throws(() => FrameRingReader.open(ringPath, announced),
        (error) => error instanceof RingRefusedError && error.code === 'RING_REFUSED' &&
          error.message === `${ringPath}: ${reason}`);
    });
  }
});

test('what stands at the path instead of a ring file is refused, never waited on', async (t) => {
  const shortFile = freshPath();
  fs.writeFileSync(shortFile, Buffer.alloc(20));
  const fifo = freshPath();
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  const link = freshPath();
  fs.symlinkSync(makeRing(), link);
  const cases = [
    ['a short file', shortFile, `${shortFile} is shorter than a ring header`],
    ['a FIFO with no writer', fifo, `${fifo} is not a regular file`],
    ['a directory', dir, `${dir} is not a regular file`],
    ['a device', '/dev/zero', '/dev/zero is not a regular file'],
    ['a symbolic link to a ring', link, `cannot open ${link}: ELOOP: too many symbolic links encountered`],
    ['nothing', path.join(dir, 'missing'),
      `cannot open ${path.join(dir, 'missing')}: ENOENT: no such file or directory`],
  ];
  for (const [name, ringPath, message] of cases) {
    await t.test(name, () => {
      assert.throws(() => FrameRingReader.open(ringPath),
        (error) => error instanceof RingRefusedError && error.message === message);
    });
  }
});

test('frames are found by count and slot, in the order the writer publishes them', () => {
  const ringPath = makeRing();
  const reader = FrameRingReader.open(ringPath, { width: 4, height: 2 });
  assert.deepEqual([reader.width, reader.height, reader.stride, reader.frameBytes], [4, 2, 16, 32]);
  assert.equal(reader.readNewest().status, ReadStatus.noFrameYet);

  writeFrame(ringPath, { index: 0, count: 1, value: 0x11 });
  let read = reader.readNewest();
  assert.equal(read.status, ReadStatus.copied);
  assert.deepEqual(read.frame, { number: 1, slot: 0 });
  assert.deepEqual(read.pixels, Buffer.alloc(32, 0x11));
  assert.equal(reader.readNewest(read.frame).status, ReadStatus.unchanged);

  // The writer has counted frame 2 (in slot 1) but not yet published its index: the newest slot
  // is still frame 1's, and the pair names it as new, so that frame 2 is not missed next.
  fillSlot(ringPath, 1, 0x22);
  writeWord(ringPath, layout.FRAME_COUNT_OFFSET, 2);
  read = reader.readNewest(read.frame);
  assert.equal(read.status, ReadStatus.copied);
  assert.deepEqual(read.frame, { number: 2, slot: 0 });
  assert.deepEqual(read.pixels, Buffer.alloc(32, 0x11));
  writeWord(ringPath, layout.WRITE_INDEX_OFFSET, 2);
  read = reader.readNewest(read.frame);
  assert.deepEqual(read.frame, { number: 2, slot: 1 });
  assert.deepEqual(read.pixels, Buffer.alloc(32, 0x22));
  assert.equal(reader.frameCount(), 2);
  reader.close();
});

test('frameCount wraps to 0, which reads as no frame; a wild writeIndex stays in the file', () => {
  const ringPath = makeRing();
  const reader = FrameRingReader.open(ringPath);
  writeFrame(ringPath, { index: 2, count: 0xffffffff, value: 0x33 });
  let read = reader.readNewest();
  assert.deepEqual([read.status, read.frame], [ReadStatus.copied, { number: 0xffffffff, slot: 2 }]);
  writeFrame(ringPath, { index: 0, count: 0, value: 0x44 });
  assert.equal(reader.readNewest(read.frame).status, ReadStatus.noFrameYet);
  writeFrame(ringPath, { index: 1, count: 1, value: 0x55 });
  writeWord(ringPath, layout.WRITE_INDEX_OFFSET, 0xfffffffe); // 4294967294 % 3 = 2: slot 1
  read = reader.readNewest(read.frame);
  assert.deepEqual([read.status, read.frame.slot], [ReadStatus.copied, 1]);
  assert.deepEqual(read.pixels, Buffer.alloc(32, 0x55));
  reader.close();
});

// The writer completes a frame while the slot is being read: fs.readSync is wrapped so that the
// frame count moves after each read of a whole slot, `times` times.
function withWriterDuringCopies(ringPath, times, body) {
  const original = fs.readSync;
  let left = times;
  let count = fs.readFileSync(ringPath).readUInt32LE(layout.FRAME_COUNT_OFFSET);
  fs.readSync = function readDuringWrites(fd, buffer, offset, length, position) {
    const got = original.call(fs, fd, buffer, offset, length, position);
    if (length === 32 && left > 0) {
      left -= 1;
      writeWord(ringPath, layout.FRAME_COUNT_OFFSET, ++count);
    }
    return got;
  };
  try {
    return body();
  } finally {
    fs.readSync = original;
  }
}

test('a copy the writer may have reached is taken again, and given up after the attempts', () => {
  const ringPath = makeRing();
  writeFrame(ringPath, { index: 0, count: 1, value: 0x11 });
  const reader = FrameRingReader.open(ringPath);
  let read = withWriterDuringCopies(ringPath, 1, () => reader.readNewest());
  assert.deepEqual([read.status, read.frame.number], [ReadStatus.copied, 2]);
  const last = read.frame;
  read = withWriterDuringCopies(ringPath, 4, () => reader.readNewest(null, { attempts: 4 }));
  assert.deepEqual(read, { status: ReadStatus.lapped, pixels: null, frame: null });
  read = withWriterDuringCopies(ringPath, 2, () => reader.readNewest(last, { attempts: 2 }));
  assert.deepEqual(read, { status: ReadStatus.lapped, pixels: null, frame: last });
  reader.close();
});

test('a removed, replaced or shortened file is stale, not a frozen frame', async (t) => {
  await t.test('removed', () => {
    const ringPath = makeRing();
    writeFrame(ringPath, { index: 0, count: 1, value: 0x11 });
    const reader = FrameRingReader.open(ringPath);
    const first = reader.readNewest();
    fs.unlinkSync(ringPath);
    assert.equal(reader.isStale(), true);
    assert.deepEqual(reader.readNewest(first.frame),
      { status: ReadStatus.stale, pixels: null, frame: first.frame });
    reader.close();
  });
  await t.test('replaced by a new ring at the same path', () => {
    const ringPath = makeRing();
    writeFrame(ringPath, { index: 0, count: 5, value: 0x11 });
    const reader = FrameRingReader.open(ringPath);
    fs.renameSync(makeRing(), ringPath);
    assert.equal(reader.isStale(), true);
    assert.equal(reader.readNewest().status, ReadStatus.stale);
    const again = FrameRingReader.open(ringPath);
    assert.equal(again.readNewest().status, ReadStatus.noFrameYet);
    again.close();
    reader.close();
  });
  await t.test('cut short by someone', () => {
    const ringPath = makeRing();
    writeFrame(ringPath, { index: 0, count: 1, value: 0x11 });
    const reader = FrameRingReader.open(ringPath);
    fs.truncateSync(ringPath, 70);
    assert.equal(reader.isStale(), false);
    assert.equal(reader.readNewest().status, ReadStatus.stale);
    fs.truncateSync(ringPath, 10);
    assert.equal(reader.readNewest().status, ReadStatus.stale);
    reader.close();
  });
  await t.test('its header rewritten for another size', () => {
    const ringPath = makeRing();
    writeFrame(ringPath, { index: 0, count: 1, value: 0x11 });
    const reader = FrameRingReader.open(ringPath);
    writeWord(ringPath, layout.WIDTH_OFFSET, 2);
    assert.equal(reader.readNewest().status, ReadStatus.stale);
    reader.close();
  });
});

test('RGBA copies have red first and alpha 255, into any buffer', () => {
  const ringPath = makeRing({ width: 2, height: 1 });
  const fd = fs.openSync(ringPath, 'r+');
  // Two BGRA pixels: blue 1 green 2 red 3 alpha 0, and blue 10 green 20 red 30 alpha 128.
  fs.writeSync(fd, Buffer.from([1, 2, 3, 0, 10, 20, 30, 128]), 0, 8, layout.slotOffset(0, 8, 1));
  fs.closeSync(fd);
  writeWord(ringPath, layout.FRAME_COUNT_OFFSET, 1);
  writeWord(ringPath, layout.WRITE_INDEX_OFFSET, 1);
  const reader = FrameRingReader.open(ringPath);
  const rgba = [3, 2, 1, 255, 30, 20, 10, 255];
  assert.deepEqual([...reader.readNewest(null, { rgba: true }).pixels], rgba);
  assert.deepEqual([...reader.readNewest().pixels], [1, 2, 3, 0, 10, 20, 30, 128]);
  // A target that does not start on a 4-byte boundary takes the byte-wise path.
  const backing = new Uint8Array(13);
  const unaligned = backing.subarray(1, 13);
  const read = reader.readNewest(null, { rgba: true, into: unaligned });
  assert.deepEqual([...read.pixels], rgba);
  assert.equal(read.pixels.buffer, backing.buffer);
  assert.throws(() => reader.readNewest(null, { into: new Uint8Array(7) }), RangeError);
  reader.close();
  assert.equal(reader.closed, true);
  assert.throws(() => reader.readNewest(), /closed/);
});

test('waitForFrame resolves with the first new frame, or the last status when time is up',
  async () => {
    const ringPath = makeRing();
    const reader = FrameRingReader.open(ringPath);
    const none = await reader.waitForFrame(null, { timeoutMs: 50 });
    assert.equal(none.status, ReadStatus.noFrameYet);
    setTimeout(() => writeFrame(ringPath, { index: 0, count: 1, value: 0x66 }), 30);
    const read = await reader.waitForFrame(null, { timeoutMs: 5000 });
    assert.deepEqual([read.status, read.pixels[0]], [ReadStatus.copied, 0x66]);
    reader.close();
  });
