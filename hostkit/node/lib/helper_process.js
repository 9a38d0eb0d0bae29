'use strict';
// What the two helper wrappers share: the child process with its standard streams, its standard
// output read as one JSON event per line, waiting for an event, the exit, and ending it.

const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const readline = require('node:readline');
const { HelperExitedError, HelperTimeoutError } = require('./errors');

const STDERR_MODES = ['ignore', 'inherit', 'pipe'];

/**
 * One helper process. Emits "event" for every event line (a parsed JSON object with a string
 * `event`), "unreadable" for any other line, "stderr" for each line of standard error when it is
 * piped, and "exit" once with { code, signal, error } when the process is gone and its output
 * read.
 */
class HelperProcess extends EventEmitter {
  #name;
  #child;
  #exit = null;
  #resolveExited;
  #waiters = new Set();

  constructor(name, program, args, { env = process.env, stdin, stderr = 'ignore' }) {
    super();
    if (!STDERR_MODES.includes(stderr)) {
      throw new TypeError(`stderr must be one of ${STDERR_MODES.join(', ')}`);
    }
    this.#name = name;
    this.exited = new Promise((resolve) => {
      this.#resolveExited = resolve;
    });
    // Standard error must be read or go nowhere: a full pipe would block the helper.
    this.#child = spawn(program, args, { env, stdio: [stdin, 'pipe', stderr] });
    /** The helper's process id; undefined when it could not be started. */
    this.pid = this.#child.pid;
    // After the helper has ended, a write gets EPIPE; the exit is what reports that.
    this.#child.stdin?.on('error', () => {});
    this.#child.on('error', (error) => {
      if (this.#child.pid === undefined) this.#finish({ code: null, signal: null, error });
    });
    readline.createInterface({ input: this.#child.stdout, crlfDelay: Infinity })
      .on('line', (line) => this.#line(line));
    if (stderr === 'pipe') {
      readline.createInterface({ input: this.#child.stderr, crlfDelay: Infinity })
        .on('line', (line) => this.emit('stderr', line));
    }
    // "close" comes after standard output has ended, so every event line was handled before.
    this.#child.on('close', (code, signal) => this.#finish({ code, signal, error: null }));
  }

  get hasExited() {
    return this.#exit !== null;
  }

  /**
   * Resolves with the next event named `name` for which `filter` holds; rejects with
   * HelperTimeoutError after `timeoutMs` (10000) and with HelperExitedError when the helper ends
   * first.
   */
  waitForEvent(name, { timeoutMs = 10000, filter = () => true } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = {
        accepts: (event) => event.event === name && filter(event),
        resolve,
        reject,
        timer: setTimeout(() => {
          this.#waiters.delete(waiter);
          reject(new HelperTimeoutError(`${this.#name}: no "${name}" within ${timeoutMs} ms`));
        }, timeoutMs),
      };
      if (this.#exit) {
        clearTimeout(waiter.timer);
        reject(this._exitedError(`waiting for "${name}"`));
        return;
      }
      this.#waiters.add(waiter);
    });
  }

  // For the wrappers' start(): resolves with the helper once it said "ready"; ends it and rejects
  // when it ends first or takes longer than `timeoutMs`.
  async _ready(timeoutMs) {
    try {
      await this.waitForEvent('ready', { timeoutMs });
    } catch (error) {
      await this.close({ timeoutMs: 1000 });
      throw error;
    }
    return this;
  }

  // For the wrappers: an event line arrived. Wrappers that keep state override it and call
  // _publish for the events that the host is meant to see.
  _handleEvent(event) {
    this._publish(event);
  }

  _publish(event) {
    for (const waiter of this.#waiters) {
      if (waiter.accepts(event)) {
        this.#waiters.delete(waiter);
        clearTimeout(waiter.timer);
        waiter.resolve(event);
      }
    }
    this.emit('event', event);
  }

  // Writes to the helper's standard input; false when the helper can no longer read it.
  _write(text) {
    const stdin = this.#child.stdin;
    if (this.#exit || !stdin || stdin.destroyed || stdin.writableEnded) return false;
    stdin.write(text);
    return true;
  }

  _endInput() {
    this.#child.stdin?.end();
  }

  _signal(signal) {
    if (!this.#exit) this.#child.kill(signal);
  }

  // True when the helper ended within `timeoutMs`.
  async _exitsWithin(timeoutMs) {
    let timer;
    const timeout = new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), timeoutMs);
    });
    const ended = await Promise.race([this.exited.then(() => true), timeout]);
    clearTimeout(timer);
    return ended;
  }

  // Ends the helper: `first` asks it to end, then SIGTERM and SIGKILL follow when it takes
  // longer than `timeoutMs` each. Resolves with the exit.
  async _end(first, timeoutMs) {
    if (!this.#exit) {
      first();
      if (!(await this._exitsWithin(timeoutMs))) {
        this._signal('SIGTERM');
        if (!(await this._exitsWithin(timeoutMs))) this._signal('SIGKILL');
      }
    }
    return this.exited;
  }

  _exitedError(what) {
    const exit = this.#exit ?? { code: null, signal: null, error: null };
    const how = exit.error ? `could not be started (${exit.error.message})`
      : exit.signal ? `was ended by ${exit.signal}` : `exited with status ${exit.code}`;
    return new HelperExitedError(`${this.#name} ${how} while ${what}`, exit);
  }

  // For the wrappers: called once when the helper is gone, before "exit" is emitted.
  _onExit() {}

  #line(line) {
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      event = null;
    }
    if (event === null || typeof event !== 'object' || Array.isArray(event) ||
        typeof event.event !== 'string') {
      this.emit('unreadable', line);
      return;
    }
    this._handleEvent(event);
  }

  #finish(exit) {
    if (this.#exit) return;
    this.#exit = exit;
    for (const waiter of this.#waiters) {
      clearTimeout(waiter.timer);
      waiter.reject(this._exitedError(`waiting for an event`));
    }
    this.#waiters.clear();
    this._onExit(exit);
    this.#resolveExited(exit);
    this.emit('exit', exit);
  }
}

module.exports = { HelperProcess };
