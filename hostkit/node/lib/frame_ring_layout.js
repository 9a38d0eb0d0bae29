'use strict';
// The layout of sightline's frame ring file. hostkit/frame_ring_layout.hpp is its one definition;
// a test holds these numbers to it.
//
// A 64-byte little-endian header, then three slots of stride * height bytes of BGRA pixels, rows
// top to bottom:
//
//   offset  size  field
//        0     4  magic       0x4B4C5631 (the bytes 31 56 4C 4B: "KLV1" read as a number)
//        4     4  width       pixels, signed
//        8     4  height      rows, signed
//       12     4  stride      bytes per slot row: width * 4, signed
//       16     4  slotCount   3, signed
//       20     4  frameCount  frames completed, unsigned, wraps from 0xFFFFFFFF to 0
//       24     4  writeIndex  the slot the next frame goes into, 0..2, signed
//       28    36  reserved
//       64        slot 0, slot 1, slot 2

const MAGIC = 0x4b4c5631;
const HEADER_BYTES = 64;
const SLOT_COUNT = 3;
const BYTES_PER_PIXEL = 4;

const MAGIC_OFFSET = 0;
const WIDTH_OFFSET = 4;
const HEIGHT_OFFSET = 8;
const STRIDE_OFFSET = 12;
const SLOT_COUNT_OFFSET = 16;
const FRAME_COUNT_OFFSET = 20;
const WRITE_INDEX_OFFSET = 24;

const PATH_PREFIX = '/tmp/kelva-vision-';
const PATH_SUFFIX = '.shm';

/** Every ring of one sightline process lives at this path. */
function ringPathForProcess(pid) {
  return `${PATH_PREFIX}${pid}${PATH_SUFFIX}`;
}

function fileBytes(stride, height) {
  return HEADER_BYTES + SLOT_COUNT * stride * height;
}

function slotOffset(slot, stride, height) {
  return HEADER_BYTES + slot * stride * height;
}

/** The slot of the newest complete frame, given the published write index. */
function newestSlot(writeIndex) {
  return ((writeIndex % SLOT_COUNT) + SLOT_COUNT - 1) % SLOT_COUNT;
}

module.exports = {
  MAGIC,
  HEADER_BYTES,
  SLOT_COUNT,
  BYTES_PER_PIXEL,
  MAGIC_OFFSET,
  WIDTH_OFFSET,
  HEIGHT_OFFSET,
  STRIDE_OFFSET,
  SLOT_COUNT_OFFSET,
  FRAME_COUNT_OFFSET,
  WRITE_INDEX_OFFSET,
  PATH_PREFIX,
  PATH_SUFFIX,
  ringPathForProcess,
  fileBytes,
  slotOffset,
  newestSlot,
};
