"""How long earshot outlives its parent: a shell starts earshot and is killed with SIGKILL, and the
time until earshot has ended is taken from a pidfd. earshot runs without a sound server.

    python3 bench/earshot_exit_latency_bench.py BUILD_DIR [runs]     (default 20 runs)

Prints the median and the largest time in milliseconds.
"""

import os
import select
import subprocess
import sys
import time

build_dir, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 20
earshot = os.path.join(build_dir, "earshot", "earshot")
env = dict(os.environ, PULSE_SERVER="unix:/nonexistent/earshot-bench/native")
times = []
for _ in range(runs):
    shell = subprocess.Popen(["/bin/sh", "-c", '"$0" & echo $!; wait', earshot],
                             stdout=subprocess.PIPE, env=env)
    # earshot's pid from the shell, and its "ready" once it watches its parent (either first).
    pid, ready = None, False
    while pid is None or not ready:
        line = shell.stdout.readline().strip()
        pid = int(line) if line.isdigit() else pid
        ready = ready or line == b'{"event":"ready"}'
    pidfd = os.pidfd_open(pid)
    start = time.monotonic()
    shell.kill()
    ended = select.select([pidfd], [], [], 5)[0]
    times.append((time.monotonic() - start) * 1000 if ended else float("inf"))
    os.close(pidfd)
    shell.wait()
    shell.stdout.close()
times.sort()
print(f"{runs} runs: earshot ended {times[len(times) // 2]:.1f} ms after its parent's SIGKILL "
      f"(median), {times[-1]:.1f} ms at most")
