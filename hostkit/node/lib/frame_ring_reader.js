'use strict';
// Reads sightline's frame ring with positioned reads (fs.readSync at an offset): plain Node, no
// mmap, no native module, no SharedArrayBuffer.
//
// Why positioned reads are safe
//
// The writer (sightline) has the file mapped shared. For every frame it copies the pixels into
// slot writeIndex, then stores frameCount + 1, then the next writeIndex, both stores with release
// ordering. A positioned read copies out of the same page-cache pages that the writer's mapping
// writes into, so it sees the writer's stores; but one read is no snapshot: its bytes may come
// from different moments, in any order. Nothing here assumes anything within one read.
//
// What orders the reads. An attempt makes four reads, each its own system call: (1) the header up
// to frameCount, (2) writeIndex, (3) the slot, (4) frameCount again. Linux's page-cache read path
// (also tmpfs's) takes a reference on every page before copying from it and drops it afterwards,
// with value-returning atomic operations, which the kernel's memory model makes fully ordered: a
// full memory barrier before and after (Documentation/atomic_t.txt in the kernel's sources). So
// every load of one read is complete before any load of the next: each read acts as an acquire
// load with respect to the reads before it, on x86-64 and arm64 alike. readSync returns only when
// its system call is done, so the four reads run in program order.
//
// What the re-check proves. Let frame n be the one written into slot i; once it is complete the
// writer publishes frameCount n and then writeIndex i + 1 (mod 3). Read (1) found n, so by the
// acquire ordering read (2) found writeIndex i (frame n counted, its index not yet published),
// i + 1, or a later one:
// - i + 1: the copy is taken from slot i, frame n's. The writer next writes frames n + 1 and
//   n + 2 into the two other slots; it comes back to slot i only after completing both.
// - i: the copy is taken from slot i - 1, frame n - 1's. The writer writes frame n + 1 into
//   slot i + 1, and frame n + 2 into slot i - 1 only after completing frame n + 1.
// - later: frames after n were completed before read (2), so read (4) finds another count.
// Read (4) finding n again therefore means no frame after n was completed, so the writer has not
// begun writing the slot that was copied: the copy is whole. Any other count drops the copy, also
// when the slot was in fact left alone. (frameCount wraps after 2^32 frames, 4.5 years at 30 a
// second; a copy would have to span exactly 2^32 frames to be fooled.)
//
// In the second case the copy holds frame n - 1 under the count n. A frame is therefore named by
// (frameCount, slot), never by the count alone: the next read finds (n, i) and copies frame n,
// which a reader comparing counts would take for the frame it has, and miss for good if the window
// then stays still.
//
// Stale files. sightline removes the file when a capture stops, and every "start-capture" makes a
// new file at the same path (a new inode). A reader of the old file would keep seeing its last
// frame: every read first checks that the open file still has a link and is the file at the path.

const fs = require('node:fs');
const layout = require('./frame_ring_layout');
const { bgraToRgbaOpaque } = require('./pixel_formats');
const { RingRefusedError } = require('./errors');

/** What a read found; the same set as the C++ and Python readers, and `stale`. */
const ReadStatus = Object.freeze({
  /** `pixels` holds a whole frame and `frame` names it. */
  copied: 'copied',
  /** The writer has not completed a first frame. */
  noFrameYet: 'no-frame-yet',
  /** No frame newer than the caller's `last`. */
  unchanged: 'unchanged',
  /** The writer reached the slot during every attempt; read again later. */
  lapped: 'lapped',
  /** The file is no longer the ring at its path: removed, replaced, or cut short. */
  stale: 'stale',
});

// magic, width, height, stride, slotCount and frameCount: read together in step (1).
const LEADING_HEADER_BYTES = layout.FRAME_COUNT_OFFSET + 4;

function readFully(fd, target, position) {
  let done = 0;
  while (done < target.length) {
    const got = fs.readSync(fd, target, done, target.length - done, position + done);
    if (got === 0) break;
    done += got;
  }
  return done;
}

function describe(error) {
  return String(error.message).split(', ')[0];
}

function headerProblem(header, fileSize, announced) {
  if (header.readUInt32LE(layout.MAGIC_OFFSET) !== layout.MAGIC) return 'wrong magic';
  const width = header.readInt32LE(layout.WIDTH_OFFSET);
  const height = header.readInt32LE(layout.HEIGHT_OFFSET);
  const stride = header.readInt32LE(layout.STRIDE_OFFSET);
  if (width <= 0 || height <= 0) return 'width and height must be above 0';
  if (stride !== width * layout.BYTES_PER_PIXEL) return 'stride is not width * 4';
  if (header.readInt32LE(layout.SLOT_COUNT_OFFSET) !== layout.SLOT_COUNT) {
    return 'slot count is not 3';
  }
  if (fileSize !== layout.fileBytes(stride, height)) return 'file size does not match its header';
  if (announced && (announced.width !== width || announced.height !== height)) {
    return `size differs from the announced ${announced.width}x${announced.height}`;
  }
  return null;
}

class FrameRingReader {
  #fd;
  #identity;
  #header;
  #leading = Buffer.alloc(LEADING_HEADER_BYTES);
  #word = Buffer.alloc(4);

  /**
   * Opens the ring file read-only and checks it: the magic, width and height above 0,
   * stride = width * 4, three slots, the file size 64 + 3 * stride * height and, when given, the
   * width and height that "capture-started" announced. Throws RingRefusedError otherwise.
   */
  static open(path, announced = undefined) {
    let fd;
    try {
      // Without following a link; O_NONBLOCK keeps a FIFO at the path from blocking the open.
      const { O_RDONLY, O_NOFOLLOW, O_NONBLOCK } = fs.constants;
      fd = fs.openSync(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    } catch (error) {
      throw new RingRefusedError(`cannot open ${path}: ${describe(error)}`);
    }
    try {
      const info = fs.fstatSync(fd, { bigint: true });
      if (!info.isFile()) throw new RingRefusedError(`${path} is not a regular file`);
      const header = Buffer.alloc(LEADING_HEADER_BYTES);
      if (info.size < BigInt(layout.HEADER_BYTES) || readFully(fd, header, 0) < header.length) {
        throw new RingRefusedError(`${path} is shorter than a ring header`);
      }
      const problem = headerProblem(header, Number(info.size), announced);
      if (problem) throw new RingRefusedError(`${path}: ${problem}`);
      return new FrameRingReader(path, fd, info, header);
    } catch (error) {
      fs.closeSync(fd);
      throw error;
    }
  }

  constructor(path, fd, info, header) {
    this.path = path;
    this.#fd = fd;
    this.#identity = { dev: info.dev, ino: info.ino };
    this.#header = header;
    this.width = header.readInt32LE(layout.WIDTH_OFFSET);
    this.height = header.readInt32LE(layout.HEIGHT_OFFSET);
    this.stride = header.readInt32LE(layout.STRIDE_OFFSET);
    this.frameBytes = this.stride * this.height;
  }

  get closed() {
    return this.#fd === null;
  }

  /** frameCount as the writer last published it (0: no frame yet). */
  frameCount() {
    this.#ensureOpen();
    readFully(this.#fd, this.#word, layout.FRAME_COUNT_OFFSET);
    return this.#word.readUInt32LE(0);
  }

  /**
   * True when the open file is no longer the ring at its path: it was removed (stop-capture, the
   * call's end, sightline's end) or another file took its place (a later start-capture).
   */
  isStale() {
    this.#ensureOpen();
    if (fs.fstatSync(this.#fd, { bigint: true }).nlink === 0n) return true;
    try {
      const atPath = fs.lstatSync(this.path, { bigint: true });
      return atPath.ino !== this.#identity.ino || atPath.dev !== this.#identity.dev;
    } catch {
      return true;
    }
  }

  /**
   * Copies the newest frame when it is not `last` (the `frame` of an earlier result). Options:
   * `into`, a buffer of at least frameBytes to copy into (its bytes are undefined after any status
   * but copied); `rgba`, to turn the copy into RGBA with alpha 255; `attempts` (4), how often a
   * copy the writer may have reached is taken again.
   * Returns { status, pixels, frame }: `pixels` only with "copied"; `frame` names the copied frame,
   * or is `last` again.
   */
  readNewest(last = null, { into = undefined, rgba = false, attempts = 4 } = {}) {
    this.#ensureOpen();
    const result = (status, pixels = null, frame = last) => ({ status, pixels, frame });
    if (this.isStale()) return result(ReadStatus.stale);
    // A buffer of our own is made only when there is a frame to copy.
    let pixels = into === undefined ? null : this.#fitting(into);
    for (let attempt = 0; attempt < attempts; attempt++) {
      // (1) The header up to frameCount; a header that changed is another ring's.
      const header = this.#leading;
      if (readFully(this.#fd, header, 0) < header.length ||
          header.compare(this.#header, 0, layout.FRAME_COUNT_OFFSET, 0,
                         layout.FRAME_COUNT_OFFSET) !== 0) {
        return result(ReadStatus.stale);
      }
      const number = header.readUInt32LE(layout.FRAME_COUNT_OFFSET);
      if (number === 0) return result(ReadStatus.noFrameYet);
      // (2) writeIndex. A value outside 0..2 still names a slot inside the file.
      if (readFully(this.#fd, this.#word, layout.WRITE_INDEX_OFFSET) < 4) {
        return result(ReadStatus.stale);
      }
      const slot = layout.newestSlot(this.#word.readUInt32LE(0));
      if (last && last.number === number && last.slot === slot) {
        return result(ReadStatus.unchanged);
      }
      // (3) The slot.
      pixels ??= Buffer.allocUnsafe(this.frameBytes);
      const offset = layout.slotOffset(slot, this.stride, this.height);
      if (readFully(this.#fd, pixels, offset) < pixels.length) return result(ReadStatus.stale);
      // (4) frameCount again: unchanged means the copy is whole.
      if (readFully(this.#fd, this.#word, layout.FRAME_COUNT_OFFSET) < 4) {
        return result(ReadStatus.stale);
      }
      if (this.#word.readUInt32LE(0) === number) {
        if (rgba) bgraToRgbaOpaque(pixels);
        return result(ReadStatus.copied, pixels, { number, slot });
      }
    }
    return result(ReadStatus.lapped);
  }

  /**
   * Reads until a frame newer than `last` is copied or the file is stale, polling every
   * `intervalMs` (5); after `timeoutMs` (5000) resolves with the last result read.
   */
  async waitForFrame(last = null, { timeoutMs = 5000, intervalMs = 5, ...options } = {}) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const read = this.readNewest(last, options);
      if (read.status === ReadStatus.copied || read.status === ReadStatus.stale ||
          Date.now() >= deadline) {
        return read;
      }
      await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
  }

  close() {
    if (this.#fd !== null) fs.closeSync(this.#fd);
    this.#fd = null;
  }

  #fitting(into) {
    if (!(into instanceof Uint8Array) || into.length < this.frameBytes) {
      throw new RangeError(`into must be a Buffer or Uint8Array of at least ${this.frameBytes} bytes`);
    }
    return into.subarray(0, this.frameBytes);
  }

  #ensureOpen() {
    if (this.#fd === null) throw new Error(`the reader of ${this.path} is closed`);
  }
}

module.exports = { FrameRingReader, ReadStatus };
