'use strict';
// The Node host kit's ring reader on a 1280x720 ring: what one readNewest costs (the staleness
// check, four positioned reads, the re-check), with and without the RGBA conversion and with a
// new buffer per frame, against the bare copy it cannot do without (one fs.readSync of the slot),
// and what a poll that finds nothing new costs.
//
//   node bench/node_ring_read_bench.js [reads]        (default 300 reads per case)
//
// Prints the median and the 90th percentile per read in microseconds, and the copy rate.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { FrameRingReader, frameRingLayout: layout } = require('../hostkit/node');

const reads = Number(process.argv[2] ?? 300);
const width = 1280;
const height = 720;
const stride = width * 4;
const frameBytes = stride * height;

// A ring as sightline leaves it after one frame in slot 0.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ring-read-bench-'));
const ringPath = path.join(dir, 'ring.shm');
const file = Buffer.alloc(layout.fileBytes(stride, height), 0x5a);
file.fill(0, 0, layout.HEADER_BYTES);
file.writeUInt32LE(layout.MAGIC, layout.MAGIC_OFFSET);
file.writeInt32LE(width, layout.WIDTH_OFFSET);
file.writeInt32LE(height, layout.HEIGHT_OFFSET);
file.writeInt32LE(stride, layout.STRIDE_OFFSET);
file.writeInt32LE(layout.SLOT_COUNT, layout.SLOT_COUNT_OFFSET);
file.writeUInt32LE(1, layout.FRAME_COUNT_OFFSET);
file.writeInt32LE(1, layout.WRITE_INDEX_OFFSET);
fs.writeFileSync(ringPath, file);

function measure(name, readOnce, copies = true) {
  for (let i = 0; i < 20; i++) readOnce(); // warm the page cache and the JIT
  const micros = [];
  const cpuBefore = process.cpuUsage();
  for (let i = 0; i < reads; i++) {
    const start = process.hrtime.bigint();
    readOnce();
    micros.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  const cpu = process.cpuUsage(cpuBefore);
  micros.sort((a, b) => a - b);
  const median = micros[Math.floor(micros.length / 2)];
  const p90 = micros[Math.floor(micros.length * 0.9)];
  const rate = copies ? (frameBytes / median).toFixed(0) : '-'; // bytes per microsecond = MB/s
  const cpuPerRead = (cpu.user + cpu.system) / reads;
  console.log(`${name.padEnd(44)} ${median.toFixed(0).padStart(7)} ${p90.toFixed(0).padStart(7)} ` +
              `${cpuPerRead.toFixed(0).padStart(7)} ${rate.padStart(7)}`);
}

const reader = FrameRingReader.open(ringPath, { width, height });
const into = Buffer.alloc(frameBytes);
const fd = fs.openSync(ringPath, 'r');
console.log(`${reads} reads of a ${width}x${height} frame (${(frameBytes / 1e6).toFixed(2)} MB)`);
console.log(`${'case'.padEnd(44)} ${'median'.padStart(7)} ${'p90'.padStart(7)} ` +
            `${'cpu'.padStart(7)} ${'MB/s'.padStart(7)}   (microseconds per read)`);
measure('fs.readSync of the slot alone', () => fs.readSync(fd, into, 0, frameBytes,
  layout.slotOffset(0, stride, height)));
measure('readNewest into a reused buffer', () => reader.readNewest(null, { into }));
measure('readNewest, a new buffer each frame', () => reader.readNewest(null));
measure('readNewest into a reused buffer, rgba', () => reader.readNewest(null, { into, rgba: true }));
const { frame } = reader.readNewest(null, { into });
measure('readNewest with nothing new (a poll)', () => reader.readNewest(frame), false);
fs.closeSync(fd);
reader.close();
fs.rmSync(dir, { recursive: true, force: true });
