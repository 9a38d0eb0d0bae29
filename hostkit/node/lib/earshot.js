'use strict';
// earshot as a child process: its arguments built from named options, "ready" awaited, what it
// reports kept as state, and its end.

const { HelperProcess } = require('./helper_process');

/**
 * earshot's positional arguments. The first is the exclusion filter, "" for none; the filter
 * "debug" also turns on the listing on standard error. The second is the host's process id, which
 * is never reported and whose end ends earshot; without it the first argument is left out too
 * when it would be "".
 */
function earshotArguments({ filter = '', debug = false, hostPid = process.pid } = {}) {
  if (typeof filter !== 'string') throw new TypeError('filter must be a string');
  if (debug && filter !== '') {
    throw new TypeError('debug is itself the filter "debug": give filter or debug, not both');
  }
  if (hostPid !== null && (!Number.isInteger(hostPid) || hostPid < -2147483648 ||
      hostPid > 2147483647)) {
    throw new TypeError('hostPid must be a 32-bit integer, or null for none');
  }
  const first = debug ? 'debug' : filter;
  if (hostPid !== null) return [first, String(hostPid)];
  return first === '' ? [] : [first];
}

class Earshot extends HelperProcess {
  /**
   * Starts earshot and resolves once it said "ready". Options: `program` (path, default "earshot"
   * on PATH), `filter`, `debug`, `hostPid` (default this process; null for none), `env` (the
   * sound server comes from PULSE_SERVER or XDG_RUNTIME_DIR), `stderr` ("ignore", "inherit" or
   * "pipe" for "stderr" events), `readyTimeoutMs`.
   */
  static start({ program = 'earshot', env = process.env, stderr = 'ignore',
    readyTimeoutMs = 10000, ...choices } = {}) {
    return new Earshot(program, earshotArguments(choices), { env, stdin: 'ignore', stderr })
      ._ready(readyTimeoutMs);
  }

  constructor(program, args, options) {
    super('earshot', program, args, options);
    /** The last "active" event while capture goes on; null while nothing is reported. */
    this.active = null;
  }

  /**
   * Ends earshot with SIGTERM (SIGKILL when it takes longer than `timeoutMs`, 3000). Resolves
   * with the exit { code, signal, error }.
   */
  close({ timeoutMs = 3000 } = {}) {
    return this._end(() => this._signal('SIGTERM'), timeoutMs);
  }

  _handleEvent(event) {
    if (event.event === 'active') this.active = event;
    if (event.event === 'inactive') this.active = null;
    this._publish(event);
  }
}

module.exports = { Earshot, earshotArguments };
