'use strict';
// zelk_common.js - what the two JavaScript packages share: the Node.js
// addon's (node/) and the WebAssembly module's (web/). The error class, its
// .code from the core's reason table (never from a message's words), the
// options and their ranges, the batch arguments. Each package hands its own
// view of the table (code, name and message of each reason number) to setup
// once; the class is then that package's one ZelkDecodeError.
//
// Written as CommonJS for the Node.js package; the web build wraps it as an
// ES module (web/module/embed_common.sh) for the page.

function coded(error, code) {
  error.code = code;
  return error;
}

const typeError = (message) => coded(new TypeError(message), 'ERR_INVALID_ARG_TYPE');
const rangeError = (message) => coded(new RangeError(message), 'ERR_OUT_OF_RANGE');

function typeName(value) {
  if (value === null) return 'null';
  const t = typeof value;
  return t === 'undefined' ? t : (/^[aeiou]/.test(t) ? 'an ' : 'a ') + t;
}

// An options object holding only `allowed` keys, or {} for none.
function options(what, given, allowed) {
  if (given === undefined || given === null) return {};
  if (typeof given !== 'object') throw typeError(`${what}: options must be an object`);
  for (const key of Object.keys(given)) {
    if (!allowed.includes(key)) throw typeError(`${what}: no option '${key}'`);
  }
  return given;
}

// A whole number option within [least, most], or `fallback` when not given.
function wholeNumber(what, o, key, least, most, fallback) {
  const v = o[key];
  if (v === undefined) return fallback;
  if (typeof v !== 'number') throw typeError(`${what}: ${key} must be a number`);
  if (!Number.isInteger(v) || v < least || v > most) {
    throw rangeError(`${what}: ${key} must be a whole number from ${least} to ${most}`);
  }
  return v;
}

const kMostJobs = 1024;
const kDefaultLevel = 6;

// encode's options: the level, 0 to 9.
function encodeLevel(what, opts) {
  return wholeNumber(what, options(what, opts, ['level']), 'level', 0, 9, kDefaultLevel);
}

// A batch's arguments: its values as an array, its jobs, and whether the
// first failure throws (errors: 'throw', the default) or gives null.
function batchArguments(what, values, opts, defaultJobs, allowed = ['jobs', 'errors']) {
  if (typeof values === 'string' || values instanceof Uint8Array) {
    throw typeError(`${what}: expected an iterable of packed texts, not a single value ` +
                    '(use decode for one value)');
  }
  if (values === null || values === undefined || typeof values[Symbol.iterator] !== 'function') {
    throw typeError(`${what}: expected an iterable of packed texts`);
  }
  const o = options(what, opts, allowed);
  const jobs = wholeNumber(what, o, 'jobs', 1, kMostJobs, defaultJobs);
  const errors = o.errors === undefined ? 'throw' : o.errors;
  if (errors !== 'throw' && errors !== 'null') {
    throw typeError(`${what}: errors must be 'throw' or 'null'`);
  }
  return [Array.isArray(values) ? values : Array.from(values), jobs, errors === 'throw', o];
}

// The package's error class and the error each reason number becomes, from
// its view of the reason table: reasons[n] = { code, name, message }.
function setup(reasons) {
  const byName = new Map(reasons.map((r) => [r.name, r]));
  const noMemory = reasons.findIndex((r) => r.code === 'OUT_OF_MEMORY');

  /** A value is not a valid packed text; .reason is the name every front
   *  end of ZelkImport gives the cause ('checksum mismatch', 'cut short',
   *  ...), .code its identifier ('ERR_ZELK_CHECKSUM_MISMATCH'). */
  class ZelkDecodeError extends Error {
    constructor(message, reason, index) {
      super(message);
      this.reason = reason;
      const row = byName.get(reason);
      this.code = 'ERR_ZELK_' + (row !== undefined ? row.code : 'UNKNOWN');
      if (index !== undefined) this.index = index;
    }
  }
  Object.defineProperty(ZelkDecodeError.prototype, 'name', {
    value: 'ZelkDecodeError', writable: true, configurable: true,
  });

  // The error for a value that failed with reason number `reason`: a
  // RangeError for memory, which says nothing of the value.
  function failure(reason, index) {
    if (reason === noMemory) {
      return coded(new RangeError('zelkimport: out of memory'), 'ERR_ZELK_OUT_OF_MEMORY');
    }
    const row = reasons[reason] || { name: 'unknown reason', message: 'unknown reason' };
    const message = index === undefined ? row.message : `value ${index}: ${row.message}`;
    return new ZelkDecodeError(message, row.name, index);
  }

  return { ZelkDecodeError, failure, reasonNumber: (code) => reasons.findIndex((r) => r.code === code) };
}

module.exports = {
  coded, typeError, rangeError, typeName, options, encodeLevel, batchArguments, setup,
};
