'use strict';
// Coordinates. OCR crops, OCR item boxes and "geometry" bounds are in window pixels; ring frames
// are the window scaled down to at most 720 rows. A frame pixel (fx, fy) shows the window at
// (fx * W / width, fy * H / height), W and H being the window's size now (the last "geometry"
// bounds w and h) and width and height the frame's (from "capture-started"). A window resized
// during a capture is scaled to the same frame size, so the factors follow the window's size.

function scaleRect(rect, sx, sy) {
  return { x: rect.x * sx, y: rect.y * sy, w: rect.w * sx, h: rect.h * sy };
}

/** A rectangle in frame pixels to window pixels, e.g. a region picked on a frame to an OCR crop. */
function frameToWindowRect(rect, frame, windowSize) {
  return scaleRect(rect, windowSize.w / frame.width, windowSize.h / frame.height);
}

/** A rectangle in window pixels to frame pixels, e.g. an OCR item's rectangle onto a frame. */
function windowToFrameRect(rect, frame, windowSize) {
  return scaleRect(rect, frame.width / windowSize.w, frame.height / windowSize.h);
}

/**
 * The part of the window that an OCR request read, in window pixels: the crop with a negative
 * width or height turned around, clipped to the window and widened to whole pixels; the whole
 * window when the crop shares no area with it. Item boxes are fractions of this rectangle.
 */
function ocrRegion(crop, windowSize) {
  const left = Math.max(0, Math.min(crop.x, crop.x + crop.w));
  const top = Math.max(0, Math.min(crop.y, crop.y + crop.h));
  const right = Math.min(windowSize.w, Math.max(crop.x, crop.x + crop.w));
  const bottom = Math.min(windowSize.h, Math.max(crop.y, crop.y + crop.h));
  if (!(right > left && bottom > top)) return { x: 0, y: 0, w: windowSize.w, h: windowSize.h };
  const x = Math.floor(left);
  const y = Math.floor(top);
  return {
    x,
    y,
    w: Math.min(windowSize.w, Math.ceil(right)) - x,
    h: Math.min(windowSize.h, Math.ceil(bottom)) - y,
  };
}

/** An OCR item's box as a rectangle in window pixels, given the request's crop. */
function ocrItemRect(item, crop, windowSize) {
  const region = ocrRegion(crop, windowSize);
  const [left, top, width, height] = item.box;
  return {
    x: region.x + left * region.w,
    y: region.y + top * region.h,
    w: width * region.w,
    h: height * region.h,
  };
}

module.exports = { frameToWindowRect, windowToFrameRect, ocrRegion, ocrItemRect };
