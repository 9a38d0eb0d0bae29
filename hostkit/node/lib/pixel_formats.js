'use strict';
// Conversion of ring frames (bytes blue, green, red, alpha) to the order that canvas ImageData and
// most image encoders take: red, green, blue, alpha. Electron's nativeImage.createFromBitmap takes
// the ring's BGRA as it is.

const os = require('node:os');

const littleEndian = os.endianness() === 'LE';

/**
 * Turns BGRA pixels into RGBA in place, with alpha set to 255. A window without an alpha channel
 * already arrives with alpha 255; one with an alpha channel (a 32-bit visual) arrives with its own,
 * premultiplied, alpha, which a host rarely wants to see through.
 */
function bgraToRgbaOpaque(pixels) {
  const count = Math.floor(pixels.length / 4);
  if (littleEndian && pixels.byteOffset % 4 === 0) {
    // Whole pixels at a time: the word read as little-endian is A R G B from the top byte down.
    const words = new Uint32Array(pixels.buffer, pixels.byteOffset, count);
    for (let i = 0; i < count; i++) {
      const word = words[i];
      words[i] = 0xff000000 | ((word & 0xff) << 16) | (word & 0xff00) | ((word >>> 16) & 0xff);
    }
    return pixels;
  }
  for (let at = 0; at < count * 4; at += 4) {
    const blue = pixels[at];
    pixels[at] = pixels[at + 2];
    pixels[at + 2] = blue;
    pixels[at + 3] = 255;
  }
  return pixels;
}

module.exports = { bgraToRgbaOpaque };
