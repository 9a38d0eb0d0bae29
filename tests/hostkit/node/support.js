'use strict';
// What the Node tests of the host kit start for themselves: a private X server, stand-in windows
// of tools/test_window, a private PulseAudio server with a virtual microphone, and recorders on
// it. Every process started here is ended by the returned object's stop() or close().

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const binaryDir = process.env.PROJECT_BINARY_DIR;
const sourceDir = path.resolve(__dirname, '..', '..', '..');

/** The path of a program built by this project. */
function builtProgram(name) {
  if (!binaryDir) throw new Error('PROJECT_BINARY_DIR must name the build directory');
  return path.join(binaryDir, name);
}

/** The host kit package, as the tests load it from the source tree. */
const hostkit = require(path.join(sourceDir, 'hostkit', 'node'));

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitUntil(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await delay(10);
  }
}

function exitOf(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', resolve));
}

async function kill(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  await exitOf(child);
}

/** True when process `pid` has ended (gone, or a zombie nobody reaped yet). */
function hasEnded(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

/** Ends a process that is not this one's child. */
async function endPid(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    return;
  }
  await waitUntil(() => hasEnded(pid), 5000, `process ${pid} ends`);
}

/** Lines of a readable stream, one at a time, with a timeout each. */
class LineReader {
  #lines = [];
  #waiting = null;
  #ended = false;

  constructor(stream) {
    readline.createInterface({ input: stream, crlfDelay: Infinity })
      .on('line', (line) => {
        this.#lines.push(line);
        this.#wake();
      })
      .on('close', () => {
        this.#ended = true;
        this.#wake();
      });
  }

  async next(timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (this.#lines.length === 0) {
      if (this.#ended) return null;
      const left = deadline - Date.now();
      if (left <= 0) return null;
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.#waiting = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
    return this.#lines.shift();
  }

  #wake() {
    const waiting = this.#waiting;
    this.#waiting = null;
    waiting?.();
  }
}

/** A private Xvfb on a display number of its own (-displayfd). */
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten',
    'tcp', '-noreset', '+extension', 'Composite', '+extension', 'RANDR'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new LineReader(xvfb.stdio[3]).next(20000);
  if (number === null || !/^\d+$/.test(number)) {
    await kill(xvfb);
    throw new Error('Xvfb did not start');
  }
  const display = `:${number}`;
  return {
    display,
    env: { ...process.env, DISPLAY: display },
    stop: () => kill(xvfb),
  };
}

/**
 * A tools/test_window window; resolves once it is mapped and drawn. `command` sends one command
 * line and waits for its "ok".
 */
async function openTestWindow(display, options) {
  const child = spawn(builtProgram('tools/test_window'), options, {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const lines = new LineReader(child.stdout);
  const first = await lines.next(10000);
  if (first === null || !/^\d+$/.test(first)) {
    await kill(child);
    throw new Error('test_window did not start');
  }
  return {
    id: Number(first),
    async command(line) {
      child.stdin.write(`${line}\n`);
      const reply = await lines.next(10000);
      if (reply !== 'ok') throw new Error(`test_window: "${line}" answered ${reply}`);
    },
    close: () => kill(child),
  };
}

/** The stand-in meeting window: Zoom's class and title, undecorated, at a known place. */
function meetingWindowOptions({ size = '1280x720', position = '100,80', extra = [] } = {}) {
  return ['--class', 'zoom', '--title', 'Zoom Meeting', '--size', size, '--position', position,
    '--undecorated', ...extra];
}

/**
 * A private PulseAudio server (own runtime directory and socket, no hardware) with a virtual
 * source "mic" as the default input. `env` is the environment that reaches it; `record(appId,
 * name)` starts a stand-in recording application on the microphone.
 */
async function startSoundServer() {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'hostkit-pulse-'));
  const socket = path.join(runtime, 'native');
  const env = { ...process.env, PULSE_SERVER: `unix:${socket}`, PULSE_RUNTIME_PATH: runtime,
    XDG_RUNTIME_DIR: runtime, HOME: runtime };
  const server = spawn('pulseaudio', ['-n', '--daemonize=no', '--system=false',
    '--disallow-exit', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes',
    '--log-level=error', '-L', `module-native-protocol-unix auth-anonymous=1 socket=${socket}`],
  { env, stdio: 'ignore' });
  const pactl = (...args) => spawnSync('pactl', args, { env, stdio: 'ignore', timeout: 10000 })
    .status === 0;
  const recorders = [];
  const stop = async () => {
    await Promise.all(recorders.map((recorder) => recorder.stop()));
    await kill(server);
    fs.rmSync(runtime, { recursive: true, force: true });
  };
  try {
    await waitUntil(() => pactl('info'), 20000, 'the sound server starts');
    if (!pactl('load-module', 'module-null-source', 'source_name=mic') ||
        !pactl('set-default-source', 'mic')) {
      throw new Error('the sound server has no microphone');
    }
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    env,
    // Started through a shell that exits at once, so that the recorder is no descendant of this
    // process, which earshot would leave out as the host's.
    async record(appId, name) {
      const launcher = spawn('/bin/sh', ['-c', '"$0" "$@" >/dev/null 2>&1 & echo $!',
        builtProgram('tools/pulse_record_stream'), '--device=mic',
        `--property=application.id=${appId}`, `--property=application.name=${name}`],
      { env, stdio: ['ignore', 'pipe', 'ignore'] });
      const pid = Number(await new LineReader(launcher.stdout).next(10000));
      await exitOf(launcher);
      const recorder = { stop: () => endPid(pid) };
      recorders.push(recorder);
      return recorder;
    },
    stop,
  };
}

/** Removes the ring file of a sightline that a test killed, should the test fail before. */
function removeRing(pid) {
  if (pid !== undefined) fs.rmSync(hostkit.ringPathForProcess(pid), { force: true });
}

module.exports = {
  sourceDir,
  hostkit,
  builtProgram,
  delay,
  waitUntil,
  exitOf,
  kill,
  hasEnded,
  LineReader,
  startXvfb,
  openTestWindow,
  meetingWindowOptions,
  startSoundServer,
  removeRing,
};
