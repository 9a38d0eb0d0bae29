"""Reads a live ring with the Python host reader for some seconds and prints one JSON line:
how many frames it copied, how many of them were not one colour (torn), and how many colours
it saw. Arguments: HOSTKIT_DIR RING_PATH WIDTH HEIGHT SECONDS."""

import json
import sys
import time

sys.path.insert(0, sys.argv[1])
import frame_ring_reader as ring  # noqa: E402

path, width, height, seconds = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
copied = torn = 0
colours = set()
last = None
with ring.FrameRingReader(path, announced=(width, height)) as reader:
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        status, pixels, last = reader.read_newest(last)
        if status != ring.COPIED:
            time.sleep(0.001)
            continue
        copied += 1
        first = pixels[:4]
        colours.add(first)
        if pixels != first * (len(pixels) // 4):
            torn += 1
print(json.dumps({"copied": copied, "torn": torn, "colours": len(colours)}), flush=True)
