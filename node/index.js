'use strict';
// zelkimport: ZelkImport packed text for Node.js. The addon (src/) does the
// work with the library and the shared core of its front ends; this file
// checks arguments and gives the API its shape.
const { Transform } = require('stream');
const binding = require('./build/Release/zelkimport.node');

const common = require('./common.js');

const { ZelkDecodeError, failure, reasonNumber } = common.setup(binding.reasons);
binding.setup(ZelkDecodeError);
const { typeError, options } = common;
const kNotUtf8 = reasonNumber('NOT_VALID_UTF_8');

function batchArguments(what, values, opts) {
  return common.batchArguments(what, values, opts, binding.processorCount).slice(0, 3);
}

// A batch's texts, each in the place of its value in `owned`, an array of
// the batch's own (the snapshot of the caller's values, whose values the
// addon has read before their texts come): one array of the batch's length,
// not two, which for millions of values is a long step of V8's to make. The
// addon hands each turn's texts over as two strings (one-byte, two-byte)
// and where each text ends in its string; every text is a slice of one,
// made here, where V8 makes a slice cheaply and leaves the characters where
// they are.
function batch(run, owned, jobs, stop) {
  const { spanLatin, spanWide } = binding;
  const spans = new Int32Array(2 * binding.turnValues);
  const take = (first, count, latin, wide) => {
    let l = 0;
    let w = 0;
    for (let j = 0; j < count; j++) {
      const kind = spans[2 * j];
      const end = spans[2 * j + 1];
      if (kind === spanLatin) {
        owned[first + j] = latin.slice(l, end);
        l = end;
      } else if (kind === spanWide) {
        owned[first + j] = wide.slice(w, end);
        w = end;
      } else {
        owned[first + j] = null;
      }
    }
  };
  const done = run(owned, jobs, stop, spans, take);
  return done instanceof Promise ? done.then(() => owned) : owned;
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
    return batch(binding.decodeBatch, array === values ? array.slice() : array, jobs, stop);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** decodeMany on the calling thread's turn: it blocks until every value is
 *  decoded (on `jobs` threads, this one among them). */
function decodeManySync(values, opts) {
  const [array, jobs, stop] = batchArguments('decodeManySync', values, opts);
  return batch(binding.decodeBatchSync, array === values ? array.slice() : array, jobs, stop);
}

/** The packed text of a string, exactly what `zelkimport encode` writes. */
function encode(text, opts) {
  if (typeof text !== 'string') throw typeError('encode: expected a string');
  return binding.encode(text, common.encodeLevel('encode', opts));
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
 *  for a failure). Each chunk's values are decoded as decodeMany decodes
 *  them, in order; a line that is not UTF-8 fails as zelkimport says it
 *  does. With errors: 'throw', every line before the failing one is pushed
 *  before the error, as zelkimport decode --fail-fast writes them. */
function createDecodeStream(opts) {
  const o = options('createDecodeStream', opts, ['jobs', 'errors', 'objectMode']);
  const [, jobs, stop] = batchArguments('createDecodeStream', [], { jobs: o.jobs, errors: o.errors });
  const objectMode = Boolean(o.objectMode);
  const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  let rest = Buffer.alloc(0);
  let first = true;
  let line = 0;
  let failed = null;

  // The error after the lines before it: a stream destroyed at once would
  // drop what it holds for its reader, so it goes once they are read.
  function fail(stream, e, done) {
    failed = e;
    done();
    const once = () => (stream.readableLength === 0 ? stream.destroy(e) : setImmediate(once));
    setImmediate(once);
  }

  function push(stream, texts, at) {
    if (objectMode) {
      // Objects, since a null chunk would end the stream.
      texts.forEach((text, i) => stream.push({ line: at + i + 1, text }));
    } else if (texts.length) {
      stream.push(texts.map((t) => (t === null ? '' : t)).join('\n') + '\n', 'utf8');
    }
  }

  // A line's bytes as its string, or null when they are not UTF-8.
  function text(bytes) {
    try {
      return utf8.decode(bytes);
    } catch {
      return null;
    }
  }

  // The error of line `index` of a chunk, which failed: as decode says it.
  function lineError(value, at, index) {
    let e;
    if (value === null) {
      e = failure(kNotUtf8);
    } else {
      try {
        binding.decode(value);
        return null;
      } catch (thrown) {
        e = thrown;
      }
    }
    if (e instanceof ZelkDecodeError) {
      e.message = `line ${at + index + 1}: ${e.message}`;
      e.line = at + index + 1;
      e.index = index;
    }
    return e;
  }

  function decodeLines(stream, lines, done) {
    if (!lines.length) return done();
    const at = line;
    line += lines.length;
    const values = lines.map(text);
    const valid = values.map((v) => (v === null ? '' : v));
    // Every value of the chunk, failures as null, so that what comes before
    // the first failure is pushed whole before its error.
    batch(binding.decodeBatch, valid, jobs, false).then((texts) => {
      for (let i = 0; i < texts.length; i++) {
        if (values[i] === null) texts[i] = null;
        if (texts[i] === null && stop) {
          const e = lineError(values[i], at, i);
          if (e !== null) {
            push(stream, texts.slice(0, i), at);
            return fail(stream, e, done);
          }
        }
      }
      push(stream, texts, at);
      return done();
    }, done);
  }

  function split(bytes, last) {
    let data = rest.length ? Buffer.concat([rest, bytes]) : bytes;
    if (first && (data.length >= 3 || last)) {
      if (data[0] === 0xEF && data[1] === 0xBB && data[2] === 0xBF) data = data.subarray(3);
      first = false;
    } else if (first) {
      rest = data;
      return [];
    }
    const lines = [];
    let start = 0;
    for (let lf = data.indexOf(0x0A); lf >= 0; lf = data.indexOf(0x0A, start)) {
      lines.push(data.subarray(start, lf > start && data[lf - 1] === 0x0D ? lf - 1 : lf));
      start = lf + 1;
    }
    rest = Buffer.from(data.subarray(start));
    if (last && rest.length) {
      const end = rest[rest.length - 1] === 0x0D ? rest.length - 1 : rest.length;
      lines.push(rest.subarray(0, end));
      rest = Buffer.alloc(0);
    }
    return lines;
  }

  return new Transform({
    readableObjectMode: objectMode,
    transform(chunk, encoding, done) {
      if (failed !== null) return done(); // the error is on its way
      const bytes = typeof chunk === 'string' ? Buffer.from(chunk, encoding) : chunk;
      return decodeLines(this, split(bytes, false), done);
    },
    flush(done) {
      if (failed === null) decodeLines(this, split(Buffer.alloc(0), true), done);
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
