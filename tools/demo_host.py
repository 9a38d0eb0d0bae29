#!/usr/bin/env python3
"""Acts as the host of the helpers: starts them with pipes, prints their event lines with time
stamps as they arrive, sends commands and checks the answers. Exits 0 when every step was seen,
or 1 naming the step that failed."""

import argparse
import json
import os
import queue
import subprocess
import sys
import threading
import time

START = time.monotonic()


def stamp(source, text):
    print(f"[{time.monotonic() - START:7.3f}s] {source:<9} {text}", flush=True)


class Helper:
    """A helper process whose standard output lines are printed and queued as they arrive."""

    def __init__(self, name, argv, env=None):
        self.name = name
        self.events = queue.Queue()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            stamp(self.name, line)
            self.events.put(json.loads(line))
        self.events.put(None)

    def send(self, command):
        line = json.dumps(command)
        stamp("host", f"-> {self.name}: {line}")
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def expect(self, step, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                fail(step)
            try:
                event = self.events.get(timeout=left)
            except queue.Empty:
                fail(step)
            if event is None:
                fail(step + f" ({self.name} ended)")
            if predicate(event):
                return event

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def fail(step):
    stamp("demo", f"FAILED: {step}")
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default="build/release")
    args = parser.parse_args()
    sightline_path = os.path.join(args.build_dir, "sightline", "sightline")

    env = dict(os.environ)
    env["DISPLAY"] = ":65000"  # no screen yet: the command protocol alone
    sightline = Helper("sightline", [sightline_path], env)
    try:
        sightline.expect("sightline says ready", lambda e: e == {"event": "ready"})
        sightline.send({"cmd": "start-capture"})
        sightline.expect("start-capture without windowId is refused",
                         lambda e: e.get("msg") == "start-capture: missing windowId")
        sightline.send({"cmd": "ocr", "reqId": "demo-1", "crop": {"x": 0, "y": 0, "w": 100, "h": 40}})
        sightline.expect("ocr without a call is refused",
                         lambda e: e.get("msg") == "ocr: no active call")
        sightline.send({"cmd": "zoom-in"})
        sightline.expect("an unknown command is named",
                         lambda e: e.get("msg") == "unknown cmd: zoom-in")
        stamp("host", "closing sightline's standard input")
        sightline.proc.stdin.close()
        status = sightline.proc.wait(timeout=5)
        if status != 0:
            fail(f"sightline exits with 0 at end of input (got {status})")
        stamp("demo", "sightline ended with status 0; every step was seen")
    finally:
        sightline.close()


if __name__ == "__main__":
    main()
