"""Reads sightline's frame ring from a host written in Python (standard library only).

    reader = FrameRingReader(path, announced=(width, height))   # RingRefused when not a ring
    status, pixels, last = reader.read_newest(last)             # pixels: BGRA bytes
    reader.close()

The ring file (frame_ring_layout.hpp beside this file is its one definition; a test checks the
numbers below against it): a 64-byte little-endian header (magic 0x4B4C5631 at 0, width at 4,
height at 8, stride at 12, slotCount at 16, frameCount at 20, writeIndex at 24), then three slots of
stride * height bytes of BGRA pixels, rows top to bottom. One writer, no lock: the writer copies a
frame into slot writeIndex, then stores frameCount + 1, then the next writeIndex. The newest
complete frame is in slot (writeIndex + 2) mod 3.

The header words are read with single aligned 4-byte loads (a memoryview cast to 32-bit words).
Python has no memory fences: this reader relies on the processor keeping loads in order, as x86-64
does (every load there has acquire ordering). On other processors use the C++ reader.

The pixels are copied with a positioned read of the file (os.pread), not out of the mapping: a
later sightline with the same process id may resize the file in place, and touching a mapping past
a file's end kills the process with SIGBUS, while a read merely comes back short. The file's size
is also checked before each attempt; a changed size reads as STALE.
"""

import mmap
import os
import stat
import struct

MAGIC = 0x4B4C5631  # "KLV1"
HEADER_BYTES = 64
SLOT_COUNT = 3
BYTES_PER_PIXEL = 4
MAGIC_OFFSET = 0  # magic, width, height, stride and slotCount follow one another
FRAME_COUNT_OFFSET = 20
WRITE_INDEX_OFFSET = 24
_FRAME_COUNT_WORD = FRAME_COUNT_OFFSET // 4
_WRITE_INDEX_WORD = WRITE_INDEX_OFFSET // 4

COPIED = "copied"              # a whole frame was copied
NO_FRAME_YET = "no-frame-yet"  # the writer has not finished a first frame
UNCHANGED = "unchanged"        # nothing newer than the frame the caller has
LAPPED = "lapped"              # the writer overwrote the slot during every attempt
STALE = "stale"                # the file changed size: another ring was made in it; open it again


class RingRefused(Exception):
    """The file is not a frame ring this reader can trust."""


class FrameRingReader:
    """A read-only mapping of one ring file, checked when it is opened."""

    def __init__(self, path, announced=None):
        """Maps `path` and checks the magic, width and height above 0, stride == width * 4, three
        slots, the file size 64 + 3 * stride * height and, when given, the (width, height) that
        "capture-started" announced. Raises RingRefused otherwise."""
        try:
            fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NOFOLLOW)
        except OSError as error:
            raise RingRefused(f"cannot open {path}: {error.strerror}") from None
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode):
                raise RingRefused(f"{path} is not a regular file")
            if info.st_size < HEADER_BYTES:
                raise RingRefused(f"{path} is shorter than a ring header")
            self._map = mmap.mmap(fd, info.st_size, mmap.MAP_SHARED, mmap.PROT_READ)
        except BaseException:
            os.close(fd)
            raise
        self._fd = fd  # kept for the size check and the pixel reads
        self._file_size = info.st_size
        try:
            self._check_header(info.st_size, announced)
        except RingRefused as error:
            self._map.close()
            os.close(fd)
            raise RingRefused(f"{path}: {error}") from None
        self._words = memoryview(self._map)[:HEADER_BYTES].cast("I")
        self.frame_bytes = self.stride * self.height

    def _check_header(self, file_size, announced):
        magic, width, height, stride, slots = struct.unpack_from("<Iiiii", self._map, MAGIC_OFFSET)
        if magic != MAGIC:
            raise RingRefused("wrong magic")
        if width <= 0 or height <= 0:
            raise RingRefused("width and height must be above 0")
        if stride != width * BYTES_PER_PIXEL:
            raise RingRefused("stride is not width * 4")
        if slots != SLOT_COUNT:
            raise RingRefused("slot count is not 3")
        if file_size != HEADER_BYTES + SLOT_COUNT * stride * height:
            raise RingRefused("file size does not match its header")
        if announced is not None and tuple(announced) != (width, height):
            raise RingRefused(f"size differs from the announced {announced[0]}x{announced[1]}")
        self.width, self.height, self.stride = width, height, stride

    def frame_count(self):
        """frameCount as the writer last published it (0: no frame yet)."""
        return self._words[_FRAME_COUNT_WORD]

    def newest_frame(self):
        """(frameCount, slot offset) of the newest complete frame, or None before the first. The
        pair identifies the frame: frameCount is stored before writeIndex, so for a moment the
        count names a frame whose index is not yet published and the slot holds the frame before
        it; comparing counts alone would then miss the newer frame for good if the window stays
        still. The slot's bytes may be overwritten at any moment: a copy counts only if
        still_whole() says so afterwards."""
        number = self._words[_FRAME_COUNT_WORD]
        if number == 0:
            return None
        # A write index outside 0..2 is read as slot 0 rather than leaving the mapping.
        slot = (self._words[_WRITE_INDEX_WORD] % SLOT_COUNT + 2) % SLOT_COUNT
        return number, HEADER_BYTES + slot * self.frame_bytes

    def still_whole(self, number):
        """True when no frame was completed since `newest_frame` gave `number`. frameCount is
        stored before writeIndex, so the pair read there can be a count with the previous frame's
        index, whose slot is overwritten as soon as one more frame is complete."""
        return self._words[_FRAME_COUNT_WORD] == number

    def file_still_whole(self):
        """False once the file no longer has the size it was opened with."""
        return os.fstat(self._fd).st_size == self._file_size

    def read_newest(self, last=None, attempts=4):
        """(status, pixels, frame): the newest frame's BGRA bytes when it is not `last` (a frame
        from newest_frame or an earlier call), taken again when the writer may have reached it
        during the copy. STALE when the file changed size under the reader."""
        for _ in range(attempts):
            if not self.file_still_whole():
                return STALE, None, last
            found = self.newest_frame()
            if found is None:
                return NO_FRAME_YET, None, last
            if found == last:
                return UNCHANGED, None, last
            number, offset = found
            pixels = os.pread(self._fd, self.frame_bytes, offset)
            if len(pixels) < self.frame_bytes:
                return STALE, None, last
            if self.still_whole(number):
                return COPIED, pixels, found
        return LAPPED, None, last

    def close(self):
        self._words.release()
        self._map.close()
        os.close(self._fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
