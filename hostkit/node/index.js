'use strict';
// The host kit for Node and Electron hosts of sightline and earshot.

const { FrameRingReader, ReadStatus } = require('./lib/frame_ring_reader');
const { bgraToRgbaOpaque } = require('./lib/pixel_formats');
const { Sightline } = require('./lib/sightline');
const { Earshot, earshotArguments } = require('./lib/earshot');
const geometry = require('./lib/frame_geometry');
const layout = require('./lib/frame_ring_layout');
const errors = require('./lib/errors');

module.exports = {
  Sightline,
  Earshot,
  earshotArguments,
  FrameRingReader,
  ReadStatus,
  bgraToRgbaOpaque,
  ringPathForProcess: layout.ringPathForProcess,
  frameRingLayout: layout,
  ...geometry,
  ...errors,
};
