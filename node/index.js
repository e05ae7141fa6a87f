'use strict';
// zelkimport: ZelkImport packed text for Node.js. The addon (src/) does the
// work with the library and the shared core of its front ends; this file
// checks arguments and gives the API its shape.
const { Transform } = require('stream');
const { StringDecoder } = require('string_decoder');
const binding = require('./build/Release/zelkimport.node');

/** A value is not a valid packed text; .reason is the name every front end
 *  of ZelkImport gives the cause ('checksum mismatch', 'cut short', ...). */
class ZelkDecodeError extends Error {
  constructor(message, reason, index) {
    super(message);
    this.reason = reason;
    // An identifier, as Node's own codes are: 'ERR_ZELK_CHECKSUM_MISMATCH'.
    this.code = 'ERR_ZELK_' + reason.toUpperCase().replace(/[^A-Z0-9]+/g, '_');
    if (index !== undefined) this.index = index;
  }
}
Object.defineProperty(ZelkDecodeError.prototype, 'name', {
  value: 'ZelkDecodeError', writable: true, configurable: true,
});
binding.setup(ZelkDecodeError);

function typeError(message) {
  const e = new TypeError(message);
  e.code = 'ERR_INVALID_ARG_TYPE';
  return e;
}

function rangeError(message) {
  const e = new RangeError(message);
  e.code = 'ERR_OUT_OF_RANGE';
  return e;
}

function options(what, given, allowed) {
  if (given === undefined || given === null) return {};
  if (typeof given !== 'object') throw typeError(`${what}: options must be an object`);
  for (const key of Object.keys(given)) {
    if (!allowed.includes(key)) throw typeError(`${what}: no option '${key}'`);
  }
  return given;
}

function batchArguments(what, values, opts) {
  if (typeof values === 'string' || values instanceof Uint8Array) {
    throw typeError(`${what}: expected an iterable of packed texts, not a single value ` +
                    '(use decode for one value)');
  }
  if (values === null || values === undefined || typeof values[Symbol.iterator] !== 'function') {
    throw typeError(`${what}: expected an iterable of packed texts`);
  }
  const o = options(what, opts, ['jobs', 'errors']);
  let jobs = binding.processorCount;
  if (o.jobs !== undefined) {
    if (typeof o.jobs !== 'number') throw typeError(`${what}: jobs must be a number`);
    if (!Number.isInteger(o.jobs) || o.jobs < 1 || o.jobs > 1024) {
      throw rangeError(`${what}: jobs must be a whole number from 1 to 1024`);
    }
    jobs = o.jobs;
  }
  const errors = o.errors === undefined ? 'throw' : o.errors;
  if (errors !== 'throw' && errors !== 'null') {
    throw typeError(`${what}: errors must be 'throw' or 'null'`);
  }
  return [Array.isArray(values) ? values : Array.from(values), jobs, errors === 'throw'];
}

/** The text of one packed text (a string, or a Buffer of ASCII digits). */
function decode(packed) {
  return binding.decode(packed);
}

/** Every value decoded on `jobs` threads off the event loop; the texts in
 *  input order. errors: 'throw' rejects with the first failure (in input
 *  order, with .index), 'null' puts null in its place. */
function decodeMany(values, opts) {
  try {
    const [array, jobs, stop] = batchArguments('decodeMany', values, opts);
    // Our own array: the values are read a piece at a time, across turns of
    // the event loop, so a change to the caller's array must not reach them.
    return binding.decodeBatch(array === values ? array.slice() : array, jobs, stop);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** decodeMany on the calling thread's turn: it blocks until every value is
 *  decoded (on `jobs` threads, this one among them). */
function decodeManySync(values, opts) {
  return binding.decodeBatchSync(...batchArguments('decodeManySync', values, opts));
}

/** The packed text of a string, exactly what `zelkimport encode` writes. */
function encode(text, opts) {
  if (typeof text !== 'string') throw typeError('encode: expected a string');
  const o = options('encode', opts, ['level']);
  let level = 6;
  if (o.level !== undefined) {
    if (typeof o.level !== 'number') throw typeError('encode: level must be a number');
    if (!Number.isInteger(o.level) || o.level < 0 || o.level > 9) {
      throw rangeError('encode: level must be a whole number from 0 to 9');
    }
    level = o.level;
  }
  return binding.encode(text, level);
}

/** What a value is, or exactly why it fails: the fields of
 *  `zelkimport explain --json`, from the same JSON the core writes. */
function explain(packed) {
  return JSON.parse(binding.explainJson(packed));
}

/** A Transform from newline-delimited packed texts (bytes, UTF-8; LF or CRLF;
 *  a byte-order mark at the start skipped) to their texts: a line each as
 *  UTF-8 (an empty line for a failure with errors: 'null'), or with
 *  objectMode an object a value, { line, text } (line from 1, text null
 *  for a failure). Each chunk's values are
 *  decoded as decodeMany decodes them, in order. */
function createDecodeStream(opts) {
  const o = options('createDecodeStream', opts, ['jobs', 'errors', 'objectMode']);
  const [, jobs, stop] = batchArguments('createDecodeStream', [], { jobs: o.jobs, errors: o.errors });
  const objectMode = Boolean(o.objectMode);
  const decoder = new StringDecoder('utf8');
  let rest = '';
  let first = true;
  let line = 0;

  function push(stream, texts, at) {
    if (objectMode) {
      // Objects, since a null chunk would end the stream.
      texts.forEach((text, i) => stream.push({ line: at + i + 1, text }));
    } else if (texts.length) {
      stream.push(texts.map((t) => (t === null ? '' : t)).join('\n') + '\n', 'utf8');
    }
  }

  function decodeLines(stream, lines, done) {
    if (!lines.length) return done();
    const at = line;
    line += lines.length;
    binding.decodeBatch(lines, jobs, stop)
      .then((texts) => { push(stream, texts, at); done(); }, (e) => {
        if (e instanceof ZelkDecodeError && e.index !== undefined) {
          e.message = e.message.replace(/^value \d+/, `line ${at + e.index + 1}`);
          e.line = at + e.index + 1;
        }
        done(e);
      });
  }

  function split(text) {
    if (first && text.length) {
      if (text.charCodeAt(0) === 0xFEFF) text = text.slice(1);
      first = false;
    }
    const lines = (rest + text).split('\n');
    rest = lines.pop();
    return lines.map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  }

  return new Transform({
    readableObjectMode: objectMode,
    transform(chunk, encoding, done) {
      const text = typeof chunk === 'string' ? chunk : decoder.write(chunk);
      decodeLines(this, split(text), done);
    },
    flush(done) {
      const lines = split(decoder.end());
      if (rest.length) lines.push(rest.endsWith('\r') ? rest.slice(0, -1) : rest);
      rest = '';
      decodeLines(this, lines, done);
    },
  });
}

module.exports = {
  decode,
  decodeMany,
  decodeManySync,
  encode,
  explain,
  createDecodeStream,
  ZelkDecodeError,
  version: binding.version,
};
