#!/usr/bin/env python3
"""The demo: acts as the host of both helpers on a virtual desktop of its own.

It starts a private X server (Xvfb) with a window manager (openbox) and a private sound server
(PulseAudio with its own runtime directory and socket and a virtual microphone), so it never
touches the user's desktop or sound. It opens a stand-in meeting window and a stand-in recording
application, starts sightline and earshot as a host does, prints their event lines with time
stamps as they arrive, captures the call window, reads frames from the ring with the Python host
reader, saves the newest frame and an OCR-annotated copy as PNG files, then closes the window and
stops the recorder. It tells this as a story of numbered steps, each saying what it shows;
repeated geometry events are summarised and long lines shortened. Everything it started is ended and removed on the way out, also on Ctrl-C or
SIGTERM. Exits 0 when every step was seen, or 1 naming the step that failed.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "hostkit"))
import frame_ring_reader as ring  # noqa: E402
import png_image  # noqa: E402

START = time.monotonic()
PARTICIPANTS = ["Dana Whitfield", "Priya Raman", "Marco Bianchi", "Sam Okafor"]
# The caption line changes while the host reads frames.
CAPTIONS = ["Dana Whitfield: let's walk through the release checklist",
            "Priya Raman: the agenda is in the shared doc",
            "Marco Bianchi: the release notes are nearly done",
            "Dana Whitfield: good, the test run is next",
            "Sam Okafor: I can take the test run",
            "Dana Whitfield: thanks, see you on Thursday"]
CHAT = ["Priya Raman: Agenda is in the shared doc", "Marco Bianchi: Release notes draft is ready",
        "Dana Whitfield: Next review on Thursday"]
# The chat pane's first messages, in window pixels: the region the demo reads with OCR.
CHAT_REGION = {"x": 896, "y": 80, "w": 372, "h": 220}
RECORDER_APP_ID = "org.example.VoiceMemo"
RECORDER_NAME = "Voice Memo"
WINDOW_SIZE = (1280, 720)
STEPS = 7
LONGEST_LINE = 150


def stamp(source, text):
    print(f"   [{time.monotonic() - START:6.2f}s] {source:<9} {text}", flush=True)


def step(number, title, what_it_shows):
    explanation = textwrap.fill(what_it_shows, width=98, initial_indent="   ",
                                subsequent_indent="   ")
    print(f"\nStep {number} of {STEPS}: {title}\n{explanation}", flush=True)


def shorten(text, limit=LONGEST_LINE):
    """The text, cut to the limit with a note of its full length."""
    if len(text) <= limit:
        return text
    return f"{text[:limit]}… ({len(text)} characters)"


class StepFailed(Exception):
    pass


def fail(step):
    raise StepFailed(step)


def wait_until(step, condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            fail(step)
        time.sleep(0.02)


class Processes:
    """Every process the demo starts, ended in reverse order of starting."""

    def __init__(self):
        self.started = []

    def start(self, argv, env, **options):
        options.setdefault("stdin", subprocess.DEVNULL)
        options.setdefault("stdout", subprocess.DEVNULL)
        options.setdefault("stderr", subprocess.DEVNULL)
        # A process group of its own: a Ctrl-C at the terminal reaches only the demo, which then
        # ends everything in order.
        proc = subprocess.Popen(argv, env=env, process_group=0, **options)
        self.started.append(proc)
        return proc

    def adopt_pid(self, pid):
        self.started.append(pid)

    def end_all(self):
        for proc in reversed(self.started):
            if isinstance(proc, int):
                end_pid(proc)
                continue
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.started.clear()


def end_pid(pid):
    """Ends a process that is not our child (the recorder, started outside our process tree)."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(150):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Helper:
    """A helper process whose standard output lines are printed and queued as they arrive.

    Lines are printed as JSON again, so that paths read plainly (the helpers escape "/"); a
    geometry event with the same bounds as the one before is counted instead of printed, and an
    error the demo causes on purpose is marked as expected."""

    def __init__(self, processes, name, argv, env):
        self.name = name
        self.events = queue.Queue()
        self.expected_error = None  # the start of an error message the demo provokes
        self.repeated_geometry = 0
        self.last_bounds = None
        self.proc = processes.start(argv, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            try:
                event = json.loads(line)
            except ValueError:
                event = {"unreadable": line}
            self._show(line, event)
            self.events.put(event)
        self.summarise_geometry()
        self.events.put(None)

    def _show(self, line, event):
        if event.get("event") == "geometry" and event.get("bounds") == self.last_bounds:
            self.repeated_geometry += 1
            return
        self.summarise_geometry()
        if event.get("event") in ("geometry", "call-detected"):
            self.last_bounds = event.get("bounds")
        if "unreadable" not in event:
            line = json.dumps(event, separators=(",", ":"), ensure_ascii=False)
        note = ""
        if (event.get("event") == "error" and self.expected_error
                and str(event.get("msg", "")).startswith(self.expected_error)):
            note = "   <- expected: the captured window was closed"
        stamp(self.name, shorten(line) + note)

    def summarise_geometry(self):
        """Prints how many unchanged geometry events were not printed."""
        if self.repeated_geometry:
            count = self.repeated_geometry
            stamp(self.name, f"... {count} more geometry event{'s' if count > 1 else ''}, same "
                             "bounds (one about every half second while the window is followed)")
            self.repeated_geometry = 0

    def send(self, command):
        line = json.dumps(command, separators=(",", ":"))
        stamp("host", f"-> {self.name} {line}")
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
                fail(f"{step} ({self.name} ended)")
            if predicate(event):
                return event


class Desktop:
    """The demo's own X server with a window manager, and its own sound server."""

    def __init__(self, processes, workdir):
        self.processes = processes
        self.workdir = workdir
        self.display = None
        self.pulse_env = None

    def start_x(self):
        read_end, write_end = os.pipe()
        self.processes.start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
             "-nolisten", "tcp", "+extension", "Composite", "+extension", "RANDR"],
            dict(os.environ), pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.endswith(b"\n"):
            fail("the virtual X server starts")
        self.display = ":" + number.decode().strip()
        self._start_window_manager()
        stamp("demo", f"virtual desktop {self.display}: Xvfb 1920x1080 with openbox")

    def _start_window_manager(self):
        """Starts openbox and waits until it has announced itself on the root window; a manager
        that exits before that is started once more."""
        log_path = os.path.join(self.workdir, "openbox.log")
        for _ in range(2):
            with open(log_path, "wb") as log:
                manager = self.processes.start(["openbox", "--sm-disable"], self.x_env(),
                                               stderr=log)
            deadline = time.monotonic() + 15
            while manager.poll() is None and time.monotonic() < deadline:
                if self._window_manager_runs():
                    return
                time.sleep(0.05)
        with open(log_path, errors="replace") as log:
            said = " ".join(log.read().split())[-300:]
        fail(f"the window manager starts (openbox: {said or 'no message'})")

    def _window_manager_runs(self):
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.x_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
        return b"window id" in probe.stdout

    def x_env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def start_sound(self):
        runtime = os.path.join(self.workdir, "pulse")
        os.mkdir(runtime, 0o700)
        socket = os.path.join(runtime, "native")
        env = dict(os.environ)
        env.update(PULSE_SERVER="unix:" + socket, PULSE_RUNTIME_PATH=runtime,
                   XDG_RUNTIME_DIR=runtime, HOME=runtime)
        self.pulse_env = env
        # An explicit module list (-n): no hardware, no D-Bus, no autospawn; one socket of its own.
        self.processes.start(
            ["pulseaudio", "-n", "--daemonize=no", "--system=false", "--disallow-exit",
             "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
             "--log-level=error", "-L",
             f"module-native-protocol-unix auth-anonymous=1 socket={socket}"], env)
        wait_until("the sound server starts", lambda: self._pactl("info"), 20)
        for module in ("module-null-source source_name=mic", "module-null-sink sink_name=speakers"):
            if not self._pactl("load-module", *module.split()):
                fail("the sound server loads " + module.split()[0])
        if not self._pactl("set-default-source", "mic"):
            fail("the virtual microphone becomes the default input")
        stamp("demo", f"sound server on {socket} with the virtual microphone \"mic\"")

    def _pactl(self, *arguments):
        result = subprocess.run(["pactl", *arguments], env=self.pulse_env, timeout=10,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return result.returncode == 0


class MeetingWindow:
    """The stand-in meeting window: tools/test_window with Zoom's class and a meeting title,
    drawn as a call with participant tiles, a caption line and a chat pane."""

    def __init__(self, processes, program, env):
        self.proc = processes.start(
            [program, "--class", "zoom", "--instance", "zoom", "--title", "Zoom Meeting",
             "--size", f"{WINDOW_SIZE[0]}x{WINDOW_SIZE[1]}", "--position", "100,80",
             "--meeting", "\\n".join(PARTICIPANTS), "--caption", CAPTIONS[0],
             "--chat", "\\n".join(CHAT)],
            env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            fail("the meeting window opens")
        self.id = int(line)

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline().strip() != b"ok":
            fail(f"the meeting window obeys \"{line}\"")

    def close(self):
        self.proc.stdin.write(b"close\n")
        self.proc.stdin.flush()
        self.proc.wait(timeout=5)


def start_recorder(processes, program, env):
    """Starts the stand-in recording application outside the demo's process tree (as another
    application would be: earshot never reports its host's descendants) and returns its pid."""
    launcher = subprocess.run(
        ["sh", "-c", '"$@" </dev/null >/dev/null 2>&1 & echo $!', "sh", program, "--device=mic",
         "--name=Voice memo", f"--property=application.id={RECORDER_APP_ID}",
         f"--property=application.name={RECORDER_NAME}"],
        env=env, stdout=subprocess.PIPE, check=True)
    pid = int(launcher.stdout)
    processes.adopt_pid(pid)
    return pid


def read_frames(path, width, height, window, seconds=1.5):
    """Reads the ring while the meeting's caption changes; returns the newest frame."""
    with ring.FrameRingReader(path, announced=(width, height)) as reader:
        copied, last, newest = 0, None, None
        changes = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if changes < 5 and time.monotonic() > end - seconds + changes * 0.2:
                changes += 1
                window.command("caption " + CAPTIONS[changes])
            status, pixels, last = reader.read_newest(last)
            if status == ring.COPIED:
                copied += 1
                newest = pixels
            else:
                time.sleep(0.005)
        total = reader.frame_count()
    if newest is None:
        fail("frames are read from the ring")
    stamp("host", f"read {copied} frames from the ring (the writer published {total})")
    return newest


def ocr_boxes_in_frame(result, crop, window_size, frame_size):
    """The OCR items' boxes in frame pixels. Item boxes are fractions of the recognised region:
    the crop clipped to the window, or the whole window when they do not overlap."""
    win_w, win_h = window_size
    x0, y0 = max(crop["x"], 0), max(crop["y"], 0)
    x1, y1 = min(crop["x"] + crop["w"], win_w), min(crop["y"] + crop["h"], win_h)
    if x1 <= x0 or y1 <= y0:
        x0, y0, x1, y1 = 0, 0, win_w, win_h
    scale_x, scale_y = frame_size[0] / win_w, frame_size[1] / win_h
    boxes = []
    for item in result["items"]:
        left, top, width, height = item["box"]
        boxes.append(((x0 + left * (x1 - x0)) * scale_x, (y0 + top * (y1 - y0)) * scale_y,
                      width * (x1 - x0) * scale_x, height * (y1 - y0) * scale_y))
    return boxes


def run(args, processes, workdir):
    build = args.build_dir
    programs = {name: os.path.join(build, path) for name, path in {
        "sightline": "sightline/sightline", "earshot": "earshot/earshot",
        "test_window": "tools/test_window", "recorder": "tools/pulse_record_stream"}.items()}
    for name, path in programs.items():
        if not os.access(path, os.X_OK):
            fail(f"{name} is built ({path})")
    os.makedirs(args.output_dir, exist_ok=True)

    step(1, "a desktop and a sound server of the demo's own",
         "A virtual X server with a window manager, and a PulseAudio server with a virtual "
         "microphone: your own screen and sound are never touched.")
    desktop = Desktop(processes, workdir)
    desktop.start_x()
    desktop.start_sound()

    # The host's side: sightline with the desktop's display, earshot with the sound server, its
    # own name as the exclusion filter and its process id (its own recordings are never reported).
    step(2, "the host starts both helpers",
         "sightline watches the screen, earshot the microphone and cameras; each answers "
         "\"ready\" on its standard output, where every line is one JSON event.")
    sightline = Helper(processes, "sightline", [programs["sightline"]], desktop.x_env())
    earshot = Helper(processes, "earshot", [programs["earshot"], "demo-host", str(os.getpid())],
                     desktop.pulse_env)
    sightline.expect("sightline says ready", lambda e: e == {"event": "ready"})
    earshot.expect("earshot says ready", lambda e: e == {"event": "ready"})

    step(3, "a meeting window opens",
         "A stand-in call window (class zoom, title \"Zoom Meeting\"): sightline reports "
         "\"call-detected\", then the window's position about twice a second "
         "(\"geometry\"; unchanged ones are counted, not printed).")
    window = MeetingWindow(processes, programs["test_window"], desktop.x_env())
    stamp("demo", f"opened the meeting window, X window {window.id}")
    detected = sightline.expect("sightline detects the call window",
                                lambda e: e.get("event") == "call-detected"
                                and e.get("windowId") == window.id)
    if detected.get("app") != "zoom":
        fail("the call window is labelled zoom")
    sightline.expect("sightline reports the window's geometry",
                     lambda e: e.get("event") == "geometry" and e.get("windowId") == window.id)

    step(4, "an application records the microphone",
         f"A stand-in recorder (\"{RECORDER_NAME}\") opens the virtual microphone: earshot "
         "says \"active\" and names it.")
    recorder = start_recorder(processes, programs["recorder"], desktop.pulse_env)
    stamp("demo", f"started the recorder, pid {recorder}")
    earshot.expect("earshot names the recording application",
                   lambda e: e.get("event") == "active" and e.get("source") == "mic"
                   and e.get("bundleId") == RECORDER_APP_ID)

    step(5, "the host captures the call window",
         "sightline streams the window's frames into a shared-memory ring file; the host reads "
         "them with the Python reader while the caption changes, and saves the newest frame.")
    sightline.send({"cmd": "start-capture", "windowId": window.id})
    started = sightline.expect("the capture starts",
                               lambda e: e.get("event") in ("capture-started", "error"))
    if started["event"] != "capture-started":
        fail("the capture starts: " + started.get("msg", ""))
    ring_path, width, height = started["shm"], started["width"], started["height"]
    stamp("host", f"ring file: {ring_path} ({width}x{height} frames)")
    frame = read_frames(ring_path, width, height, window)
    frame_png = os.path.join(args.output_dir, "frame.png")
    png_image.write_png(frame_png, width, height, png_image.bgra_to_rgb(frame))
    stamp("host", f"saved the newest frame as {frame_png}")

    # The OCR text must hold the chat's messages and the boxes must fall inside the region.
    step(6, "the host asks for the text of a region (OCR)",
         "sightline reads the chat pane's messages from the window; the host draws the region "
         "and the boxes of the lines it read onto a copy of the frame.")
    crop = CHAT_REGION
    sightline.send({"cmd": "ocr", "reqId": "demo-ocr-1", "crop": crop})
    result = sightline.expect("the OCR request is answered",
                              lambda e: e.get("event") == "ocr-result"
                              and e.get("reqId") == "demo-ocr-1", timeout=20)
    for item in result["items"]:
        stamp("host", f"read: {shorten(item['text'], 100)}")
    if "Dana Whitfield" not in result["text"]:
        fail("OCR reads the chat's last sender inside the region")
    annotated = png_image.bgra_to_rgb(frame)
    for box in ocr_boxes_in_frame(result, crop, WINDOW_SIZE, (width, height)):
        if not (crop["x"] - 2 <= box[0] and box[0] + box[2] <= crop["x"] + crop["w"] + 2 and
                crop["y"] - 2 <= box[1] and box[1] + box[3] <= crop["y"] + crop["h"] + 2):
            fail(f"the OCR boxes lie inside the region (box {box})")
        png_image.draw_rectangle(annotated, width, height, box, (230, 0, 0))
    png_image.draw_rectangle(annotated, width, height,
                             (crop["x"], crop["y"], crop["w"], crop["h"]), (0, 90, 230))
    boxes_png = os.path.join(args.output_dir, "frame-ocr-boxes.png")
    png_image.write_png(boxes_png, width, height, annotated)
    stamp("host", f"drew the region (blue) and {len(result['items'])} OCR boxes (red): "
                  f"{boxes_png}")

    step(7, "the meeting ends",
         "The window closes while it is captured: sightline says the capture stopped (an error "
         "event, expected here), \"call-ended\", and removes the ring file. The recorder "
         "stops: earshot says \"inactive\".")
    sightline.expected_error = "capture stopped: window"
    stamp("demo", "closing the meeting window")
    window.close()
    sightline.expect("the call ends when its window closes",
                     lambda e: e.get("event") == "call-ended" and e.get("windowId") == window.id)
    wait_until("the ring file is removed", lambda: not os.path.exists(ring_path), 5)
    stamp("host", f"{ring_path} is gone")

    stamp("demo", "stopping the recorder")
    end_pid(recorder)
    earshot.expect("earshot says inactive", lambda e: e.get("event") == "inactive", timeout=8)

    stamp("host", "closing sightline's standard input; ending earshot")
    sightline.proc.stdin.close()
    try:
        status = sightline.proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        fail("sightline ends at the end of its input")
    if status != 0:
        fail(f"sightline exits with 0 at the end of its input (got {status})")
    earshot.proc.terminate()
    earshot.proc.wait(timeout=5)
    return frame_png, boxes_png


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build/release")
    parser.add_argument("--output-dir", default="demo-output")
    args = parser.parse_args()

    def interrupted(signum, _frame):
        raise KeyboardInterrupt(signal.Signals(signum).name)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)

    processes = Processes()
    workdir = tempfile.mkdtemp(prefix="sightline-demo-")
    sightline_ring = None
    code = 1
    try:
        frame_png, boxes_png = run(args, processes, workdir)
        print(f"\nEvery step was seen. Look at the pictures:\n"
              f"   {frame_png}: the captured meeting window\n"
              f"   {boxes_png}: the OCR region (blue) and the lines read (red)", flush=True)
        code = 0
    except StepFailed as failure:
        stamp("demo", f"FAILED: {failure}")
    except (OSError, subprocess.SubprocessError) as error:
        stamp("demo", f"FAILED: a program of the demo could not run: {error}")
    except KeyboardInterrupt as why:
        stamp("demo", f"interrupted ({why or 'SIGINT'}); cleaning up")
        code = 130
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        for proc in processes.started:
            if not isinstance(proc, int) and proc.args[0].endswith("sightline/sightline"):
                sightline_ring = f"/tmp/kelva-vision-{proc.pid}.shm"
        processes.end_all()
        # sightline removes its ring at any ending it sees; one killed outright cannot.
        if sightline_ring and os.path.exists(sightline_ring):
            os.unlink(sightline_ring)
        shutil.rmtree(workdir, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
