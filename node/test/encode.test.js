'use strict';
// encode: round trips, and the very packed text zelkimport encode writes.
const assert = require('assert/strict');
const zlib = require('zlib');
const { test } = require('node:test');
const { zelkimport, cli, rng, words } = require('./support');

const { decode, encode } = zelkimport;

const TEXTS = [
  ['ASCII', 'The quick brown fox jumps over the lazy dog, 0123456789.'],
  ['Latin-1', 'Grüße, café naïve façade Ångström'],
  ['CJK', '数据导入字段名称表格文本東京日本語データ값데이터'],
  ['emoji', '😀🚀✨📦 and 👩‍👩‍👧'],
  ['a long run of one character', 'x'.repeat(200000)],
  ['a long run of one CJK character', '空'.repeat(100000)],
  ['mixed words', words(rng(5), 50000)],
  ['one character', 'a'],
];

for (const [what, text] of TEXTS) {
  test(`encode round trips at every level: ${what}`, () => {
    for (let level = 0; level <= 9; level++) {
      const packed = encode(text, { level });
      assert.match(packed, /^[0-9A-F]+$/);
      assert.equal(decode(packed), text, `level ${level}`);
      // A zlib stream of the text's UTF-16LE, whatever form it took.
      const raw = zlib.inflateSync(Buffer.concat([Buffer.from([0x78, 0x9c]),
        Buffer.from(packed, 'hex')]));
      assert.equal(raw.toString('utf16le'), text);
    }
  });
}

test('encode writes what zelkimport encode writes, byte for byte', () => {
  for (const level of [0, 1, 6, 9]) {
    const texts = TEXTS.map(([, t]) => t);
    const expected = cli(['encode', '-l', String(level)], texts.join('\n') + '\n')
      .toString('ascii').trim().split('\n');
    assert.deepEqual(texts.map((t) => encode(t, { level })), expected, `level ${level}`);
  }
  const texts = TEXTS.map(([, t]) => t);
  assert.deepEqual(texts.map((t) => encode(t)),
    cli(['encode'], texts.join('\n') + '\n').toString('ascii').trim().split('\n'));
});

test('encode of an empty text and of lone surrogates', () => {
  assert.equal(decode(encode('')), '');
  for (const t of ['\uD800', 'a\uDFFFb', '\uDE00\uD83D']) assert.equal(decode(encode(t)), t);
});

test('encode refuses U+0000', () => {
  assert.throws(() => encode('ab\0c'), (e) => e instanceof RangeError &&
    e.reason === 'holds U+0000' && e.code === 'ERR_ZELK_HOLDS_U_0000');
});
