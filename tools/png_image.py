"""PNG output for the demo with the standard library only (zlib and struct): BGRA frames from the
ring turned into RGB, rectangles drawn onto them, and the PNG file written."""

import struct
import zlib


def bgra_to_rgb(bgra):
    """A bytearray of RGB pixels from BGRA bytes (alpha dropped)."""
    rgb = bytearray(len(bgra) // 4 * 3)
    rgb[0::3] = bgra[2::4]
    rgb[1::3] = bgra[1::4]
    rgb[2::3] = bgra[0::4]
    return rgb


def draw_rectangle(rgb, width, height, box, colour, thickness=2):
    """Draws the outline of box (left, top, width, height in pixels) into RGB pixels, clipped to
    the image."""
    left, top = int(box[0]), int(box[1])
    right, bottom = int(box[0] + box[2]), int(box[1] + box[3])
    pixel = bytes(colour)

    def span(y, x0, x1):
        x0, x1 = max(x0, 0), min(x1, width)
        if 0 <= y < height and x0 < x1:
            rgb[(y * width + x0) * 3:(y * width + x1) * 3] = pixel * (x1 - x0)

    for t in range(thickness):
        span(top - t, left - thickness, right + thickness)
        span(bottom + t, left - thickness, right + thickness)
        for y in range(top, bottom + 1):
            span(y, left - t - 1, left - t)
            span(y, right + t, right + t + 1)


def write_png(path, width, height, rgb):
    """Writes 8-bit RGB pixels, rows top to bottom, as a PNG file."""
    row = width * 3
    raw = b"".join(b"\x00" + bytes(rgb[y * row:(y + 1) * row]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
