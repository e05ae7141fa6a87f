'use strict';
// What the tests share: the package under test (ZELK_NODE_PACKAGE, the
// build tree's staged copy; else this folder), the zelkimport host
// (ZELKIMPORT) to hold results against, the library's tables of cases, and
// packed texts made with Node's own zlib, so that a fault shared by the
// package's encoder and decoder cannot hide.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const ROOT = path.join(__dirname, '..', '..');
const PACKAGE = process.env.ZELK_NODE_PACKAGE || path.join(__dirname, '..');
const zelkimport = require(PACKAGE);
const CLI = process.env.ZELKIMPORT || path.join(ROOT, 'build', 'node', 'programs', 'zelkimport');

function fixture(name) {
  return path.join(ROOT, 'tests', 'fixtures', name);
}

/** The library's table of decode cases (tests/fixtures/make_cases.py). */
function cases() {
  return JSON.parse(fs.readFileSync(fixture('cases.json'), 'ascii')).cases;
}

/** Packed text by its definition: a zlib stream, its header bytes dropped. */
function packBytes(raw, level = 6) {
  return zlib.deflateSync(raw, { level }).subarray(2).toString('hex').toUpperCase();
}

function pack(text, level = 6) {
  return packBytes(Buffer.from(text, 'utf16le'), level);
}

/** A stream of `inflated` bytes padded after its checksum to `packed`
 *  bytes, which sets the capacity C = 10 * (packed + 2). */
function padded(inflated, packed) {
  const stream = zlib.deflateSync(Buffer.alloc(inflated, 'z'), { level: 9 }).subarray(2);
  return Buffer.concat([stream, Buffer.alloc(packed - stream.length, 0xA5)])
    .toString('hex').toUpperCase();
}

/** A small deterministic generator (the tests' sets are the same each run). */
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6D2B79F5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ('the of and to in data value record import field name café naïve résumé ' +
  'über straße 数据 导入 字段 東京 日本語 데이터 😀 🚀 ✨ Ωμέγα Привет').split(' ');

function words(random, length) {
  let s = '';
  while (s.length < length) s += WORDS[Math.floor(random() * WORDS.length)] + ' ';
  return s.slice(0, length).replace(/[\uD800-\uDBFF]$/, 'x');
}

/** `count` packed texts of mixed length and kind (strings, Buffers, some
 *  failures of each reason), made with Node's zlib. */
function mixedValues(count, seed) {
  const random = rng(seed);
  const bad = ['', 'zz', '4B64486248660000049A0128', '4B6448624866', '4B64-86248660000049A0127',
    padded(10001, 998), 'ab\u0000cd'];
  const values = [];
  for (let i = 0; i < count; i++) {
    const r = random();
    if (r < 0.05) {
      values.push(bad[Math.floor(random() * bad.length)]);
      continue;
    }
    const length = r < 0.75 ? 1 + Math.floor(random() * 32)
      : r < 0.97 ? 33 + Math.floor(random() * 300) : 301 + Math.floor(random() * 5000);
    const packed = pack(words(random, length), [1, 6, 9][Math.floor(random() * 3)]);
    values.push(r < 0.15 ? Buffer.from(packed) : r < 0.2 ? packed.toLowerCase() : packed);
  }
  return values;
}

/** What `zelkimport ARGS...` writes for `input`. */
function cli(args, input) {
  return execFileSync(CLI, args, { input, maxBuffer: 1 << 30, stdio: ['pipe', 'pipe', 'pipe'] });
}

/** The same, with its exit status (1: a value failed) not an error. */
function cliStatus(args, input) {
  try {
    return cli(args, input);
  } catch (e) {
    if (e.status === 1) return e.stdout;
    throw e;
  }
}

module.exports = {
  ROOT, PACKAGE, CLI, zelkimport, fixture, cases, pack, packBytes, padded, rng, words,
  mixedValues, cli, cliStatus,
};
