"""The demo interrupted in the middle, with a capture running, by Ctrl-C (SIGINT) and by SIGTERM:
it must end every process it started, remove its private directory and the ring file, and exit
non-zero. Run with the build directory as the first argument."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = os.path.abspath(sys.argv.pop(1))
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                    "demo_host.py")
PR_SET_CHILD_SUBREAPER = 36


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def descendants(root):
    found, frontier = set(), {root}
    while frontier:
        frontier = {int(p) for p in os.listdir("/proc") if p.isdigit()
                    and parent_of(int(p)) in frontier} - found
        found |= frontier
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def reap_orphans():
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0] == 0:
                return
        except ChildProcessError:
            return


class DemoInterruptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Orphans of the demo (the recorder runs outside its process tree) become our children,
        # so the test sees them and can tell whether they were ended.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    def interrupt_while_capturing(self, signum):
        output_dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, output_dir, ignore_errors=True)
        demo = subprocess.Popen([sys.executable, DEMO, "--build-dir", BUILD_DIR,
                                 "--output-dir", output_dir],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines, ring_path, sound_dir = [], None, None
        deadline = time.monotonic() + 30
        for line in demo.stdout:
            lines.append(line)
            if match := re.search(r"sound server on (\S+)/pulse/native", line):
                sound_dir = match.group(1)
            if match := re.search(r'"shm":"([^"]+)"', line):
                ring_path = match.group(1).replace("\\/", "/")
                break
            self.assertLess(time.monotonic(), deadline, "".join(lines))
        self.assertIsNotNone(ring_path, "".join(lines))
        self.assertTrue(os.path.exists(ring_path))
        # The demo, X, the window manager, the sound server, both helpers, the window, the recorder.
        started = descendants(os.getpid())
        self.assertGreaterEqual(len(started), 8, "".join(lines))

        demo.send_signal(signum)
        rest, _ = demo.communicate(timeout=30)
        lines.append(rest)
        reap_orphans()
        time.sleep(0.2)
        reap_orphans()

        self.assertNotEqual(demo.returncode, 0)
        self.assertIn("interrupted", rest)
        self.assertEqual({pid for pid in started if alive(pid)}, set(), "".join(lines))
        self.assertFalse(os.path.exists(ring_path), "ring file left behind")
        self.assertFalse(os.path.exists(sound_dir), "private directory left behind")

    def test_ctrl_c_ends_everything(self):
        self.interrupt_while_capturing(signal.SIGINT)

    def test_sigterm_ends_everything(self):
        self.interrupt_while_capturing(signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
