// zelkimport.mjs - packed text read back in a browser or in Node.js, with no
// native build: the library and the shared core compiled to WebAssembly
// (zelkimport.wasm), behind the same functions, names and reasons as the
// Node.js package. The module imports nothing from its host but three WASI
// calls the C library's error path names, answered here.

import common from './zelk_common.mjs';

const isNode = typeof process === 'object' && process.versions != null &&
  typeof process.versions.node === 'string';

async function wasmBytes() {
  if (isNode) {
    const { readFile } = await import('node:fs/promises');
    return readFile(new URL('./zelkimport.wasm', import.meta.url));
  }
  // A page whose policy fetches nothing (connect-src 'none') still runs
  // scripts of its own origin: the same bytes, as a module of base64.
  const { default: base64 } = await import('./zelkimport-wasm.mjs');
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

const kBadFile = 8; // WASI's EBADF: the module has no files
let memory;
const wasi = {
  // Only abort's message would be written; it is dropped, and the call
  // that aborted fails in JavaScript as a RuntimeError.
  fd_write(fd, iovs, count, written) {
    const words = new Uint32Array(memory.buffer);
    let total = 0;
    for (let i = 0; i < count; i++) total += words[(iovs >>> 2) + 2 * i + 1];
    words[written >>> 2] = total;
    return 0;
  },
  fd_close: () => kBadFile,
  fd_seek: () => kBadFile,
};

const { instance } = await WebAssembly.instantiate(await wasmBytes(),
  { wasi_snapshot_preview1: wasi });
const w = instance.exports;
memory = w.memory;
w._initialize();

// The views of the module's memory, made again whenever it has grown.
let u8 = new Uint8Array(memory.buffer);
let u16 = new Uint16Array(memory.buffer);
let u32 = new Uint32Array(memory.buffer);
function views() {
  if (u8.buffer !== memory.buffer) {
    u8 = new Uint8Array(memory.buffer);
    u16 = new Uint16Array(memory.buffer);
    u32 = new Uint32Array(memory.buffer);
  }
}

// The words of the one result a call leaves (wasm_exports.h).
const resultAt = w.zelk_result() >>> 2;
function result() {
  views();
  return {
    data: u32[resultAt], length: u32[resultAt + 1], failed: u32[resultAt + 2],
    values: u32[resultAt + 3],
  };
}

// One block of the module's memory for the value at hand, kept and grown.
let scratch = 0;
let scratchBytes = 0;
function reserve(bytes) {
  if (bytes > scratchBytes) {
    if (scratch !== 0) w.zelk_free(scratch);
    scratchBytes = Math.max(bytes, 2 * scratchBytes, 4096);
    scratch = w.zelk_alloc(scratchBytes);
    if (scratch === 0) {
      scratchBytes = 0;
      throw new RangeError('zelkimport: out of memory');
    }
  }
  views();
  return scratch;
}

const utf8 = new TextDecoder();
const encoder = new TextEncoder();

function cString(at) {
  views();
  let end = at;
  while (u8[end] !== 0) end++;
  return utf8.decode(u8.subarray(at, end));
}

const kPiece = 8192; // code units a String.fromCharCode call takes at once
const kDecoderFrom = 32; // from this many units TextDecoder is the faster
// Fatal: a lone surrogate, which TextDecoder would make U+FFFD, throws
// instead, and the text is made unit by unit, keeping it as it is.
const utf16 = new TextDecoder('utf-16le', { fatal: true });
function unitsToString(at, count) {
  const units = u16.subarray(at >>> 1, (at >>> 1) + count);
  if (count >= kDecoderFrom) {
    try {
      return utf16.decode(units);
    } catch {
      // A lone surrogate: below.
    }
  }
  if (count <= kPiece) return String.fromCharCode.apply(null, units);
  let s = '';
  for (let i = 0; i < count; i += kPiece) {
    s += String.fromCharCode.apply(null, units.subarray(i, i + kPiece));
  }
  return s;
}

export const version = cString(w.zelk_version());

// The error class, the options and their ranges, shared with the Node.js
// package (js/zelk_common.js), over the module's view of the reason table.
const reasons = [];
for (let r = 0; r < w.zelk_reason_count(); r++) {
  reasons.push({ code: cString(w.zelk_reason_code(r)), name: cString(w.zelk_reason_name(r)),
                 message: cString(w.zelk_failure_text(r)) });
}
const { ZelkDecodeError, failure, reasonNumber } = common.setup(reasons);
export { ZelkDecodeError };
const { typeError, rangeError, typeName, options } = common;
const kNoMemory = reasonNumber('OUT_OF_MEMORY');
const kHoldsNul = reasonNumber('HOLDS_U_0000');

// Puts a packed text into the module's memory and calls `onUnits` or
// `onBytes` on it: an all-ASCII string (as packed text is) as its bytes,
// widened inside the module; any other string as its 16-bit units, as they
// are; a Uint8Array as bytes, which must be ASCII.
function withValue(packed, what, index, onUnits, onBytes) {
  if (typeof packed === 'string') {
    const n = packed.length;
    let at = reserve(2 * n + 2);
    if (encoder.encodeInto(packed, u8.subarray(at, at + n)).read === n) return onBytes(at, n);
    at = reserve(2 * n + 2);
    const first = at >>> 1;
    for (let i = 0; i < n; i++) u16[first + i] = packed.charCodeAt(i);
    u16[first + n] = 0;
    return onUnits(at, n);
  }
  if (packed instanceof Uint8Array) {
    const at = reserve(packed.length + 1);
    u8.set(packed, at);
    return onBytes(at, packed.length);
  }
  throw typeError(index === undefined
    ? `${what}: expected a string or a Buffer, not ${typeName(packed)}`
    : `${what}: value ${index} is ${typeName(packed)}, not a string or a Buffer`);
}

// A string's 16-bit units, a zero unit after them, in the module's memory.
function putUnits(text) {
  const n = text.length;
  const at = reserve(2 * n + 2);
  const first = at >>> 1;
  for (let i = 0; i < n; i++) u16[first + i] = text.charCodeAt(i);
  u16[first + n] = 0;
  return at;
}

function decodeOne(packed, what, index) {
  const reason = withValue(packed, what, index, w.zelk_decode_units, w.zelk_decode_bytes);
  if (reason !== 0) throw failure(reason, index);
  const r = result();
  const text = unitsToString(r.data, r.length);
  w.zelk_free(r.data);
  return text;
}

/** The text of one packed text (a string, or a Uint8Array of ASCII digits);
 * ZelkDecodeError when it has none. */
export function decode(packed) {
  return decodeOne(packed, 'decode');
}

// jobs is checked as the Node.js package checks it; the module has one
// thread, its host's.
function batchArguments(what, values, opts) {
  return common.batchArguments(what, values, opts, 1)[0];
}

// The values as a list of their own, each checked for its type before any
// is decoded, as the package checks them.
function valueList(what, values, opts) {
  const list = Array.from(batchArguments(what, values, opts));
  for (let i = 0; i < list.length; i++) {
    const v = list[i];
    if (typeof v !== 'string' && !(v instanceof Uint8Array)) withValue(v, what, i);
  }
  return list;
}

function decodeAt(list, i, what, orNull) {
  try {
    return decodeOne(list[i], what, i);
  } catch (e) {
    if (!orNull || !(e instanceof ZelkDecodeError)) throw e;
    return null;
  }
}

// A long decodeMany gives its turn back every few milliseconds, so that a
// page stays responsive and timers fire: setImmediate in Node.js, a message
// to itself in a browser (a timer would be held back to 4 ms there).
const kTurnMs = 8;
const nextTurn = typeof setImmediate === 'function'
  ? () => new Promise((resolve) => setImmediate(resolve))
  : (() => {
    const channel = new MessageChannel();
    const waiting = [];
    channel.port1.onmessage = () => waiting.shift()();
    return () => new Promise((resolve) => {
      waiting.push(resolve);
      channel.port2.postMessage(0);
    });
  })();

/** The texts of many packed texts, in input order. errors: 'throw' rejects
 * with the first failure (its .index says which), 'null' puts null in its
 * place. */
export async function decodeMany(values, opts) {
  const list = valueList('decodeMany', values, opts);
  const orNull = opts != null && opts.errors === 'null';
  const texts = new Array(list.length);
  let turn = performance.now();
  for (let i = 0; i < list.length; i++) {
    texts[i] = decodeAt(list, i, 'decodeMany', orNull);
    if ((i & 15) === 15 && performance.now() - turn > kTurnMs) {
      await nextTurn();
      turn = performance.now();
    }
  }
  return texts;
}

/** decodeMany, its answer returned rather than promised. */
export function decodeManySync(values, opts) {
  const list = valueList('decodeManySync', values, opts);
  const orNull = opts != null && opts.errors === 'null';
  const texts = new Array(list.length);
  for (let i = 0; i < list.length; i++) texts[i] = decodeAt(list, i, 'decodeManySync', orNull);
  return texts;
}

/** What a packed text is, or exactly why it fails: the fields of
 * `zelkimport explain --json`. */
export function explain(packed) {
  return JSON.parse(explained(packed, 'explain', 0));
}

function explained(packed, what, words) {
  const reason = withValue(packed, what, undefined, (at, n) => w.zelk_explain_units(at, n, words),
    (at, n) => w.zelk_explain_bytes(at, n, words));
  if (reason !== 0) throw failure(reason);
  const r = result();
  return utf8.decode(u8.subarray(r.data, r.data + r.length));
}

/** The packed text of a string, exactly what `zelkimport encode` writes. */
export function encode(text, opts) {
  if (typeof text !== 'string') throw typeError('encode: expected a string');
  const level = common.encodeLevel('encode', opts);
  const reason = w.zelk_encode_units(putUnits(text), text.length, level);
  if (reason === kNoMemory) throw failure(reason);
  if (reason !== 0) {
    const e = rangeError(reason === kHoldsNul
      ? 'encode: the text holds U+0000, where a decoded text would end'
      : 'encode: the text is longer than the largest packed text the library reads');
    e.reason = reasons[reason].name;
    e.code = 'ERR_ZELK_' + reasons[reason].code;
    throw e;
  }
  const r = result();
  return utf8.decode(u8.subarray(r.data, r.data + r.length));
}

const zelkimport = {
  decode, decodeMany, decodeManySync, encode, explain, ZelkDecodeError, version,
};
export default zelkimport;

// ---- for the decode page's own module (page.mjs): not the package's API ----

// What page.mjs calls the module with: its entries, its memory (the bytes'
// view as it is after the last call), the scratch block and the results.
export const forPage = {
  w, reserve, result, unitsToString, putUnits, explained,
  heap: () => { views(); return u8; },
};
