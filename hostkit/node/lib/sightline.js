'use strict';
// sightline as a child process: start-capture, stop-capture and ocr as promises, the followed
// call and the running capture as state, and the ring file removed whatever way sightline ends.
//
// Telling answers apart. sightline runs commands one at a time in arrival order, and the errors
// that a command gives at once ("ocr: no active call", "ocr: bad args", "start-capture: missing
// windowId", "unknown cmd: NAME") go out before the next command runs; nothing else in an "error"
// event says which command it answers. So after each command the kit sends a marker, a command
// that sightline does not know ({"cmd":"hostkit-sync-N"}), and takes its reply "unknown cmd:
// hostkit-sync-N" as the end of that command's immediate errors. The markers' replies are not
// passed on to the host.
//
// The capture errors come later, from the background, and only "capture: window N not found"
// names its window. A stop ends every event of the capture it stops (sightline reports nothing of
// a capture after its stop). So startCapture sends stop-capture, a marker, then start-capture:
// capture events before the marker's reply are of an older capture, those after it of this one.

const fs = require('node:fs');
const { HelperProcess } = require('./helper_process');
const { ringPathForProcess } = require('./frame_ring_layout');
const { HelperError, HelperTimeoutError, SupersededError } = require('./errors');

const MARKER_PREFIX = 'hostkit-sync-';
const IMMEDIATE_ERROR_PREFIXES = ['ocr: ', 'start-capture: ', 'unknown cmd: '];
const START_FAILURES = ['capture: shm alloc failed', 'capture: start failed '];

function fileIdentity(path) {
  try {
    const info = fs.lstatSync(path, { bigint: true });
    return { dev: info.dev, ino: info.ino };
  } catch {
    return null;
  }
}

function sameFile(path, identity) {
  const now = fileIdentity(path);
  return now !== null && identity !== null && now.dev === identity.dev && now.ino === identity.ino;
}

// An answer still to come: its promise, resolve and reject. It is rejected with timeoutError()
// when `timeoutMs` passes first; `onSettle` runs once it is settled either way.
function pendingAnswer(timeoutMs, timeoutError, onSettle) {
  const answer = {};
  answer.promise = new Promise((resolve, reject) => {
    const settle = (finish) => (value) => {
      clearTimeout(answer.timer);
      onSettle(answer);
      finish(value);
    };
    answer.resolve = settle(resolve);
    answer.reject = settle(reject);
  });
  answer.timer = setTimeout(() => answer.reject(timeoutError()), timeoutMs);
  return answer;
}

function checkCrop(crop) {
  const valid = crop !== null && typeof crop === 'object' &&
    ['x', 'y', 'w', 'h'].every((key) => typeof crop[key] === 'number' && Number.isFinite(crop[key]));
  if (!valid) throw new TypeError('crop must be { x, y, w, h } of finite numbers (window pixels)');
  return { x: crop.x, y: crop.y, w: crop.w, h: crop.h };
}

class Sightline extends HelperProcess {
  #markerCount = 0;
  #markers = new Map();
  #immediateErrors = [];
  #requested = null; // { windowId, armed }: the capture last asked for
  #pendingStart = null;
  #pendingStops = new Set();
  #ocrRequests = new Map();
  #ocrCount = 0;
  #captureIdentity = null;

  /**
   * Starts sightline and resolves once it said "ready". Options: `program` (path, default
   * "sightline" on PATH), `debug` (diagnostics on standard error), `env` (DISPLAY names the X
   * server), `stderr` ("ignore", "inherit" or "pipe" for "stderr" events), `readyTimeoutMs`.
   */
  static start({ program = 'sightline', debug = false, env = process.env,
    stderr = 'ignore', readyTimeoutMs = 10000 } = {}) {
    return new Sightline(program, debug ? ['debug'] : [], { env, stdin: 'pipe', stderr })
      ._ready(readyTimeoutMs);
  }

  constructor(program, args, options) {
    super('sightline', program, args, options);
    /** Where this sightline's ring file lives while a capture runs. */
    this.ringPath = this.pid === undefined ? null : ringPathForProcess(this.pid);
    /** The followed call window: the last "call-detected", with the bounds of the last
     * "geometry"; null while no call is followed. */
    this.call = null;
    /** The "capture-started" of the capture that runs; null when none does. */
    this.capture = null;
  }

  /**
   * Captures window `windowId` (a "call-detected" windowId) and resolves with its
   * "capture-started" once frames flow into the ring. Rejects with HelperError when sightline
   * reports the capture's failure, SupersededError when another startCapture or a stopCapture
   * comes first, HelperTimeoutError after `timeoutMs` (10000). A window closed at the very moment
   * of the start may get no answer at all (its capture ends with the call): that is the timeout.
   */
  startCapture(windowId, { timeoutMs = 10000 } = {}) {
    if (!Number.isInteger(windowId) || windowId < 0 || windowId > 0xffffffff) {
      throw new TypeError('windowId must be an integer from 0 to 4294967295');
    }
    this.#pendingStart?.reject(new SupersededError(
      `the start of window ${this.#pendingStart.windowId} gave way to window ${windowId}`));
    this.capture = null;
    this.#captureIdentity = null;
    const requested = { windowId, armed: false };
    this.#requested = requested;
    const pending = pendingAnswer(timeoutMs, () => new HelperTimeoutError(
      `sightline: no answer to the capture of window ${windowId} within ${timeoutMs} ms`),
    (settled) => {
      if (this.#pendingStart === settled) this.#pendingStart = null;
    });
    pending.windowId = windowId;
    this.#pendingStart = pending;
    const sent = this.#send([
      { cmd: 'stop-capture' },
      this.#marker(() => {
        requested.armed = true;
      }),
      { cmd: 'start-capture', windowId },
    ]);
    if (!sent) pending.reject(this._exitedError('starting a capture'));
    return pending.promise;
  }

  /**
   * Stops the capture and resolves once its ring file is removed (stop-capture itself has no
   * answer). Fine when no capture runs. A startCapture still waiting for its answer is rejected
   * with SupersededError.
   */
  stopCapture({ timeoutMs = 5000 } = {}) {
    this.#pendingStart?.reject(new SupersededError(
      `the start of window ${this.#pendingStart.windowId} was stopped before it was answered`));
    this.#requested = null;
    const identity = this.#captureIdentity;
    this.capture = null;
    this.#captureIdentity = null;
    const stop = pendingAnswer(timeoutMs, () => new HelperTimeoutError(
      `sightline: the ring file ${this.ringPath} was still there after ${timeoutMs} ms`),
    (settled) => {
      clearInterval(settled.poll);
      this.#pendingStops.delete(settled);
    });
    this.#pendingStops.add(stop);
    const sent = this.#send([
      { cmd: 'stop-capture' },
      // sightline removes the file before it reads the next command; should the file still be
      // there, it is watched until it goes.
      this.#marker(() => {
        if (!sameFile(this.ringPath, identity)) {
          stop.resolve();
          return;
        }
        stop.poll = setInterval(() => {
          if (!sameFile(this.ringPath, identity)) stop.resolve();
        }, 10);
      }),
    ]);
    // Not sent: sightline has ended, and its exit removes the file and settles the stop.
    if (!sent && this.hasExited) stop.resolve();
    return stop.promise;
  }

  /**
   * Reads the text in `crop` ({ x, y, w, h } in window pixels from the window's top-left corner)
   * of the followed call window. Resolves with the "ocr-result"; rejects with HelperError
   * ("ocr: no active call") when no call window is followed, HelperTimeoutError after
   * `timeoutMs` (30000). `reqId` defaults to a fresh one.
   */
  ocr(crop, { reqId = undefined, timeoutMs = 30000 } = {}) {
    const region = checkCrop(crop);
    const id = reqId ?? `hostkit-ocr-${++this.#ocrCount}`;
    if (typeof id !== 'string') throw new TypeError('reqId must be a string');
    if (this.#ocrRequests.has(id)) throw new Error(`an ocr request "${id}" is already waiting`);
    const request = pendingAnswer(timeoutMs, () => new HelperTimeoutError(
      `sightline: no ocr-result for "${id}" within ${timeoutMs} ms`),
    (settled) => {
      if (this.#ocrRequests.get(id) === settled) this.#ocrRequests.delete(id);
    });
    this.#ocrRequests.set(id, request);
    const sent = this.#send([
      { cmd: 'ocr', reqId: id, crop: region },
      this.#marker((errors) => {
        const refusal = errors.find((message) => message.startsWith('ocr: '));
        if (refusal && this.#ocrRequests.get(id) === request) {
          request.reject(new HelperError(refusal));
        }
      }),
    ]);
    if (!sent) request.reject(this._exitedError('reading text'));
    return request.promise;
  }

  /**
   * Ends sightline: closes its standard input (it exits at once), then SIGTERM and SIGKILL when
   * it takes longer than `timeoutMs` (3000) each, and removes a ring file it left behind.
   * Resolves with the exit { code, signal, error }.
   */
  close({ timeoutMs = 3000 } = {}) {
    return this._end(() => this._endInput(), timeoutMs);
  }

  _handleEvent(event) {
    switch (event.event) {
      case 'error':
        if (this.#isMarkerReply(event.msg)) return;
        this.#onError(String(event.msg));
        break;
      case 'call-detected':
        this.call = { windowId: event.windowId, app: event.app, displayId: event.displayId,
          bounds: event.bounds };
        break;
      case 'geometry':
        if (this.call && this.call.windowId === event.windowId) {
          this.call = { ...this.call, bounds: event.bounds };
        }
        break;
      case 'call-ended':
        if (this.call && this.call.windowId === event.windowId) this.call = null;
        // A call whose window is gone takes its capture along, file and all; one replaced by
        // another call window leaves it running.
        if (this.capture && !sameFile(this.capture.shm, this.#captureIdentity)) {
          this.capture = null;
          this.#captureIdentity = null;
        }
        break;
      case 'capture-started':
        this.#onCaptureStarted(event);
        break;
      case 'ocr-result':
        this.#ocrRequests.get(event.reqId)?.resolve(event);
        break;
      default:
        break;
    }
    this._publish(event);
  }

  _onExit() {
    // A ring file that sightline left behind (killed, crashed, or an older build that keeps it at
    // the end of its input) is removed when it is a regular file of this user.
    try {
      const info = fs.lstatSync(this.ringPath);
      if (info.isFile() && info.uid === process.getuid()) fs.unlinkSync(this.ringPath);
    } catch {
      // nothing there
    }
    this.capture = null;
    this.#markers.clear();
    this.#pendingStart?.reject(this._exitedError('starting a capture'));
    for (const request of this.#ocrRequests.values()) request.reject(this._exitedError('reading text'));
    for (const stop of this.#pendingStops) stop.resolve();
  }

  #marker(onReply) {
    const number = ++this.#markerCount;
    this.#markers.set(number, onReply);
    return { cmd: `${MARKER_PREFIX}${number}` };
  }

  #send(commands) {
    return this._write(commands.map((command) => `${JSON.stringify(command)}\n`).join(''));
  }

  #isMarkerReply(message) {
    const prefix = `unknown cmd: ${MARKER_PREFIX}`;
    if (typeof message !== 'string' || !message.startsWith(prefix)) return false;
    const number = Number(message.slice(prefix.length));
    const onReply = this.#markers.get(number);
    if (!onReply) return false;
    this.#markers.delete(number);
    const errors = this.#immediateErrors;
    this.#immediateErrors = [];
    onReply(errors);
    return true;
  }

  #onError(message) {
    if (IMMEDIATE_ERROR_PREFIXES.some((prefix) => message.startsWith(prefix))) {
      this.#immediateErrors.push(message);
      return;
    }
    const requested = this.#requested;
    if (!requested || !requested.armed) return;
    const failed = message === `capture: window ${requested.windowId} not found` ||
      START_FAILURES.some((failure) => message.startsWith(failure));
    if (failed) {
      this.#requested = null;
      this.#pendingStart?.reject(new HelperError(message));
    }
  }

  #onCaptureStarted(event) {
    const requested = this.#requested;
    if (!requested || !requested.armed || event.windowId !== requested.windowId) return;
    this.capture = event;
    this.#captureIdentity = fileIdentity(event.shm);
    this.#pendingStart?.resolve(event);
  }
}

module.exports = { Sightline };
