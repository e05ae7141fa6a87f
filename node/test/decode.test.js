'use strict';
// decode, its errors and explain against the library's tables and the
// zelkimport host.
const assert = require('assert/strict');
const fs = require('fs');
const path = require('path');
const { test } = require('node:test');
const {
  zelkimport, PACKAGE, ROOT, cases, fixture, packBytes, cli, cliStatus, padded,
} = require('./support');

const { decode, decodeMany, decodeManySync, explain, ZelkDecodeError } = zelkimport;
const SAMPLE = '4B64486248660000049A0127';

function expectFailure(fn, reason, index) {
  assert.throws(fn, (e) => {
    assert.ok(e instanceof ZelkDecodeError && e instanceof Error);
    assert.equal(e.name, 'ZelkDecodeError');
    assert.equal(e.reason, reason);
    assert.equal(e.code, 'ERR_ZELK_' + reason.toUpperCase().replace(/[^A-Z0-9]+/g, '_'));
    assert.equal(e.index, index);
    const text = ['empty', 'damaged stream', 'checksum mismatch', 'cut short', 'past the capacity']
      .includes(reason) ? `not a valid packed text (${reason})` : reason;
    assert.equal(e.message, index === undefined ? text : `value ${index}: ${text}`);
    return true;
  });
}

for (const c of cases()) {
  test(`case: ${c.what}`, async () => {
    if (c.text === null) {
      expectFailure(() => decode(c.packed), c.reason);
      expectFailure(() => decodeManySync([SAMPLE, c.packed]), c.reason, 1);
      await assert.rejects(decodeMany([SAMPLE, c.packed], { jobs: 2 }),
        (e) => e instanceof ZelkDecodeError && e.reason === c.reason && e.index === 1);
      assert.deepEqual(await decodeMany([c.packed], { errors: 'null' }), [null]);
      assert.equal(explain(c.packed).reason, c.reason);
    } else {
      assert.equal(decode(c.packed), c.text);
      assert.deepEqual(await decodeMany([c.packed]), [c.text]);
      assert.deepEqual(decodeManySync([c.packed]), [c.text]);
      assert.equal(explain(c.packed).reason, null);
    }
  });
}

test('the other producers\' fixtures (zopfli, pigz)', () => {
  const lines = fs.readFileSync(fixture('producers.txt'), 'ascii').split('\n').filter(Boolean);
  assert.ok(lines.length > 0);
  for (const line of lines) {
    const [name, packed, raw] = line.split(/\s+/);
    assert.equal(decode(packed), Buffer.from(raw, 'hex').toString('utf16le'), name);
  }
});

test('Buffers and other Uint8Arrays are ASCII digits', () => {
  assert.equal(decode(Buffer.from(SAMPLE)), 'abc');
  assert.equal(decode(new TextEncoder().encode(SAMPLE)), 'abc');
  expectFailure(() => decode(Buffer.from(SAMPLE + '\u00a0', 'latin1')), 'bytes that are not ASCII');
  expectFailure(() => decode(Buffer.from(SAMPLE + '\0')), 'holds U+0000');
  expectFailure(() => decode(Buffer.alloc(0)), 'empty');
});

test('a U+0000 in a string is refused, wherever it stands', () => {
  for (let at = 0; at <= SAMPLE.length; at++) {
    const value = SAMPLE.slice(0, at) + '\0' + SAMPLE.slice(at);
    expectFailure(() => decode(value), 'holds U+0000');
    assert.deepEqual(decodeManySync([value, SAMPLE], { errors: 'null' }), [null, 'abc']);
  }
});

test('unpaired surrogates come back as they are, at every position', () => {
  const base = 'ab\u4e16c';
  for (const lone of ['\uD800', '\uDBFF', '\uDC00', '\uDFFF']) {
    for (let at = 0; at <= base.length; at++) {
      const text = base.slice(0, at) + lone + base.slice(at);
      const packed = packBytes(Buffer.from(text, 'utf16le'));
      assert.equal(decode(packed), text);
      assert.deepEqual(decodeManySync([packed]), [text]);
    }
  }
  const pair = '\uD83D\uDE00';
  assert.equal(decode(packBytes(Buffer.from(pair + '\uDE00', 'utf16le'))), pair + '\uDE00');
});

test('the text ends at its first zero unit; an odd last byte is a unit', () => {
  assert.equal(decode(packBytes(Buffer.from('a\0b\0\0\0c\0', 'latin1'))), 'ab');
  assert.equal(decode(packBytes(Buffer.from('a\0b', 'latin1'))), 'ab');
  assert.equal(decode(packBytes(Buffer.from('\0a', 'latin1'))), '\u6100');
});

const WRONG_TYPES = [
  ['decode a number', () => decode(42)],
  ['decode null', () => decode(null)],
  ['decode nothing', () => decode()],
  ['decode an array', () => decode([SAMPLE])],
  ['decode a Uint16Array', () => decode(new Uint16Array(4))],
  ['decode a String object', () => decode(new String(SAMPLE))],
  ['explain a number', () => explain(42)],
  ['decodeManySync a string', () => decodeManySync(SAMPLE)],
  ['decodeManySync a Buffer', () => decodeManySync(Buffer.from(SAMPLE))],
  ['decodeManySync a number', () => decodeManySync(42)],
  ['decodeManySync a value that is null', () => decodeManySync([SAMPLE, null])],
  ['decodeManySync a number with errors null', () => decodeManySync([SAMPLE, 42], { errors: 'null' })],
  ['decodeManySync jobs as a string', () => decodeManySync([SAMPLE], { jobs: '2' })],
  ['decodeManySync errors none', () => decodeManySync([SAMPLE], { errors: 'none' })],
  ['decodeManySync an unknown option', () => decodeManySync([SAMPLE], { job: 2 })],
  ['decodeManySync options a number', () => decodeManySync([SAMPLE], 2)],
  ['encode a number', () => zelkimport.encode(42)],
  ['encode a Buffer', () => zelkimport.encode(Buffer.from('abc'))],
  ['encode level as a string', () => zelkimport.encode('abc', { level: '6' })],
  ['createDecodeStream errors none', () => zelkimport.createDecodeStream({ errors: 'none' })],
];

for (const [what, fn] of WRONG_TYPES) {
  test(`TypeError: ${what}`, () => {
    assert.throws(fn, (e) => e instanceof TypeError && e.code === 'ERR_INVALID_ARG_TYPE');
  });
}

test('decodeMany rejects (never throws) for wrong types', async () => {
  await assert.rejects(decodeMany(SAMPLE), TypeError);
  await assert.rejects(decodeMany([SAMPLE, 1]), (e) => e instanceof TypeError &&
    /value 1 is a number/.test(e.message));
});

test('RangeError: options out of range', () => {
  for (const fn of [() => decodeManySync([SAMPLE], { jobs: 0 }),
    () => decodeManySync([SAMPLE], { jobs: 1.5 }),
    () => zelkimport.encode('abc', { level: 10 }),
    () => zelkimport.encode('abc', { level: -1 })]) {
    assert.throws(fn, RangeError);
  }
});

// (what, value): explain against `zelkimport explain --json`, field for field.
const EXPLAINED = [
  SAMPLE, SAMPLE + 'DEADBEEF', SAMPLE + '  \t', '4B64486248660000049A0128', '4B64486248660000',
  '4B64-86248660000049A0127', padded(10001, 998), padded(10000, 998), 'hello world', 'x',
  packBytes(Buffer.from('a\0b\0\0\0c\0', 'latin1')), packBytes(Buffer.from('a\0b', 'latin1')),
  '4B6448624866+0-0+49A+127', SAMPLE.slice(0, 14) + '0x' + SAMPLE.slice(16),
];

test('explain gives the fields zelkimport explain --json gives', () => {
  const lines = cliStatus(['explain', '--json'], EXPLAINED.join('\n') + '\n')
    .toString('utf8').trim().split('\n');
  assert.equal(lines.length, EXPLAINED.length);
  EXPLAINED.forEach((value, i) => {
    const expected = JSON.parse(lines[i]);
    assert.equal(expected.record, i + 1);
    delete expected.record;
    assert.deepEqual(explain(value), expected, value);
  });
  const refused = explain(SAMPLE + '\0');
  assert.equal(refused.verdict, 'failed');
  assert.equal(refused.reason, 'holds U+0000');
  assert.deepEqual(Object.keys(refused).sort(), Object.keys(explain(SAMPLE)).sort());
});

test('decode agrees with zelkimport decode on the cases it can read', () => {
  const values = cases().filter((c) => !/[\n\r\u0085\u2028\u2029]/.test(c.packed) && c.packed !== '');
  const out = cliStatus(['decode', '--json', '-q'], values.map((c) => c.packed).join('\n') + '\n')
    .toString('utf8').trim().split('\n').map((l) => JSON.parse(l));
  values.forEach((c, i) => assert.equal(out[i], c.text, c.what));
});

test('version is the header\'s and the package\'s', () => {
  const header = fs.readFileSync(path.join(ROOT, 'ZelkImport', 'include', 'ZelkImport.h'), 'utf8');
  const parts = ['MAJOR', 'MINOR', 'PATCH'].map((p) =>
    new RegExp(`^#define ZELKIMPORT_VERSION_${p} (\\d+)$`, 'm').exec(header)[1]);
  assert.equal(zelkimport.version, parts.join('.'));
  const pkg = JSON.parse(fs.readFileSync(path.join(PACKAGE, 'package.json'), 'utf8'));
  assert.equal(pkg.version, zelkimport.version);
});

test('the ES module entry gives the same objects', async () => {
  const esm = await import(path.join(PACKAGE, 'index.mjs'));
  assert.equal(esm.decode, decode);
  assert.equal(esm.ZelkDecodeError, ZelkDecodeError);
  assert.equal(esm.default, zelkimport);
  assert.equal(esm.decode(SAMPLE), 'abc');
  for (const name of ['decodeMany', 'decodeManySync', 'encode', 'explain', 'createDecodeStream',
    'version']) {
    assert.equal(esm[name], zelkimport[name], name);
  }
});
