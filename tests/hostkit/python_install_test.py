"""Installs the Python reader from the checkout as the docs say, with pip into a new virtual
environment and no package index at all (the build backend comes from the system's packages),
then reads a ring with the installed module from outside the checkout.
Arguments: HOSTKIT_DIR."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

hostkit = os.path.abspath(sys.argv[1])
# pip builds in the source folder; what it leaves there is removed unless it was there before.
litter = [os.path.join(hostkit, name)
          for name in ("build", "sightline_earshot_hostkit.egg-info")]
already_there = {path for path in litter if os.path.exists(path)}

# Nothing but the command line decides where pip looks: no configuration file, no find-links.
env = {key: value for key, value in os.environ.items() if not key.startswith("PIP_")}
env.update(PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1")

with tempfile.TemporaryDirectory() as tmp:
    venv = os.path.join(tmp, "venv")
    try:
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
        subprocess.run([os.path.join(venv, "bin", "pip"), "install", "--no-index",
                        "--no-build-isolation", hostkit], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    finally:
        for path in litter:
            if path not in already_there:
                shutil.rmtree(path, ignore_errors=True)

    # A ring of one 2x1 frame: BGRA bytes 1..8 in slot 0, frameCount 1, writeIndex 1.
    ring = os.path.join(tmp, "ring.shm")
    with open(ring, "wb") as file:
        file.write(struct.pack("<Iiiiiii", 0x4B4C5631, 2, 1, 8, 3, 1, 1).ljust(64, b"\0"))
        file.write(bytes(range(1, 9)) + bytes(16))
    reader_code = ("import sys, frame_ring_reader as r\n"
                   "with r.FrameRingReader(sys.argv[1], announced=(2, 1)) as reader:\n"
                   "    status, pixels, last = reader.read_newest()\n"
                   "print(r.__file__, status, list(pixels))\n")
    result = subprocess.run([os.path.join(venv, "bin", "python"), "-c", reader_code, ring],
                            cwd=tmp, check=True, stdout=subprocess.PIPE, text=True)
    where, status, pixels = result.stdout.split(" ", 2)
    assert where.startswith(venv + os.sep), f"imported from {where}, not the environment"
    assert status == "copied", status
    assert pixels.strip() == str(list(range(1, 9))), pixels
print("the reader installs without an index and reads a ring")
