"""The Python host reader on ring files made by hand: which files it refuses, which slot it reads,
and when it throws a copy away because the writer may have reached it. Run with the hostkit folder
as the first argument."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, sys.argv.pop(1))
import frame_ring_reader as ring  # noqa: E402

GOOD = dict(magic=ring.MAGIC, width=4, height=2, stride=16, slots=3)
GOOD_SIZE = 64 + 3 * 16 * 2


class HandMadeRing:
    """A 4x2 ring file that the test writes as the writer would."""

    def __init__(self, path, size=GOOD_SIZE, **fields):
        header = dict(GOOD, **fields)
        with open(path, "wb") as out:
            out.write(struct.pack("<Iiiii", header["magic"], header["width"], header["height"],
                                  header["stride"], header["slots"]))
            out.truncate(size)
        self.path = path

    def put(self, offset, data):
        with open(self.path, "r+b") as out:
            out.seek(offset)
            out.write(data)

    def publish(self, frame_count, write_index):
        self.put(20, struct.pack("<II", frame_count, write_index))

    def fill_slot(self, slot, byte, count=32):
        self.put(64 + slot * 32, bytes([byte]) * count)


class FrameRingReaderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "ring.shm")

    def tearDown(self):
        self.dir.cleanup()

    def test_refuses_files_that_are_not_a_ring_of_the_announced_size(self):
        cases = [
            ("wrong magic", dict(magic=0x4B4C5632), GOOD_SIZE, None, "wrong magic"),
            ("zero width", dict(width=0, stride=0), GOOD_SIZE, None, "above 0"),
            ("negative height", dict(height=-2), GOOD_SIZE, None, "above 0"),
            ("padded stride", dict(stride=20), GOOD_SIZE, None, "stride"),
            ("two slots", dict(slots=2), GOOD_SIZE, None, "slot count"),
            ("one byte short", {}, GOOD_SIZE - 1, None, "file size"),
            ("shorter than a header", {}, 40, None, "shorter than a ring header"),
            ("announced wider", {}, GOOD_SIZE, (5, 2), "announced 5x2"),
        ]
        for what, fields, size, announced, error in cases:
            with self.subTest(what):
                HandMadeRing(self.path, size, **fields)
                with self.assertRaisesRegex(ring.RingRefused, error):
                    ring.FrameRingReader(self.path, announced)

    def test_refuses_a_missing_file_and_a_symbolic_link(self):
        with self.assertRaisesRegex(ring.RingRefused, "cannot open"):
            ring.FrameRingReader(self.path)
        target = os.path.join(self.dir.name, "target.shm")
        HandMadeRing(target)
        os.symlink(target, self.path)
        with self.assertRaisesRegex(ring.RingRefused, "cannot open"):
            ring.FrameRingReader(self.path)

    def test_copies_the_newest_complete_slot_once_it_is_new(self):
        made = HandMadeRing(self.path)
        with ring.FrameRingReader(self.path, announced=(4, 2)) as reader:
            self.assertEqual(reader.read_newest(), (ring.NO_FRAME_YET, None, None))
            made.fill_slot(0, 0x44)      # frame 4
            made.fill_slot(1, 0x55, 16)  # half of frame 5
            made.publish(4, 1)
            self.assertEqual(reader.read_newest(), (ring.COPIED, b"\x44" * 32, (4, 64)))
            self.assertEqual(reader.read_newest((4, 64)), (ring.UNCHANGED, None, (4, 64)))

    def count_ahead_of_index(self):
        """Frame 4 in slot 0, frame 5 in slot 1, counted but its index not yet published."""
        made = HandMadeRing(self.path)
        made.fill_slot(0, 0x44)
        made.fill_slot(1, 0x55)
        made.publish(5, 1)
        return made

    def test_a_copy_is_void_once_another_frame_is_complete(self):
        # Count 5 beside frame 5's own index: the slot read (frame 4's) is where frame 7 goes.
        made = self.count_ahead_of_index()
        with ring.FrameRingReader(self.path) as reader:
            number, offset = reader.newest_frame()
            self.assertEqual((number, offset), (5, 64))
            made.publish(5, 2)
            self.assertTrue(reader.still_whole(number))
            made.fill_slot(2, 0x66)
            made.publish(6, 0)
            self.assertFalse(reader.still_whole(number))

    def test_the_frame_behind_a_late_index_is_not_missed(self):
        # Count 5 with the index not yet published: slot 0 (frame 4) is read under count 5. Once
        # the index is out, frame 5 must be read although the count stays 5.
        made = self.count_ahead_of_index()
        with ring.FrameRingReader(self.path) as reader:
            status, pixels, last = reader.read_newest()
            self.assertEqual((status, pixels[:1]), (ring.COPIED, b"\x44"))
            made.publish(5, 2)
            status, pixels, last = reader.read_newest(last)
            self.assertEqual((status, pixels), (ring.COPIED, b"\x55" * 32))
            self.assertEqual(reader.read_newest(last)[0], ring.UNCHANGED)

    def test_a_file_shortened_under_the_reader_is_stale_not_a_crash(self):
        # A new sightline with the process id of a dead one makes a smaller ring in its leftover
        # file. The newest frame of the old ring is in slot 2, past the new end of the file.
        large = 64 + 3 * 256 * 32
        made = HandMadeRing(self.path, size=large, width=64, height=32, stride=256)
        made.put(64 + 2 * 256 * 32, b"\x22" * 256 * 32)
        made.publish(3, 0)
        with ring.FrameRingReader(self.path) as reader:
            status, pixels, last = reader.read_newest()
            self.assertEqual((status, pixels), (ring.COPIED, b"\x22" * 256 * 32))
            os.truncate(self.path, GOOD_SIZE)
            made.publish(4, 1)
            self.assertEqual(reader.read_newest(last), (ring.STALE, None, last))
            self.assertFalse(reader.file_still_whole())


if __name__ == "__main__":
    unittest.main()
