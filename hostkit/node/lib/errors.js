'use strict';
// The errors the host kit throws or rejects with; each has a `code` a host can switch on.

class KitError extends Error {
  constructor(message, name, code) {
    super(message);
    this.name = name;
    this.code = code;
  }
}

/** The file is not a frame ring this reader can trust (the text says why). */
class RingRefusedError extends KitError {
  constructor(message) {
    super(message, 'RingRefusedError', 'RING_REFUSED');
  }
}

/** A helper answered a request with an "error" event; `helperMessage` is its `msg`. */
class HelperError extends KitError {
  constructor(helperMessage) {
    super(helperMessage, 'HelperError', 'HELPER_ERROR');
    this.helperMessage = helperMessage;
  }
}

/** No answer came within the time the caller gave. */
class HelperTimeoutError extends KitError {
  constructor(message) {
    super(message, 'HelperTimeoutError', 'HELPER_TIMEOUT');
  }
}

/** The helper process ended (or could not be started) before the answer came. */
class HelperExitedError extends KitError {
  constructor(message, exit) {
    super(message, 'HelperExitedError', 'HELPER_EXITED');
    this.exit = exit;
  }
}

/** A later request took the place of this one before it was answered. */
class SupersededError extends KitError {
  constructor(message) {
    super(message, 'SupersededError', 'SUPERSEDED');
  }
}

module.exports = {
  RingRefusedError,
  HelperError,
  HelperTimeoutError,
  HelperExitedError,
  SupersededError,
};
