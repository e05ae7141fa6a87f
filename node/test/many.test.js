'use strict';
// decodeMany and decodeManySync against a loop of decode, the event loop
// while they run, worker threads, and the decode stream against zelkimport.
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Readable } = require('stream');
const { pipeline } = require('stream/promises');
const { test } = require('node:test');
const { Worker } = require('worker_threads');
const { zelkimport, PACKAGE, mixedValues, pack, rng, words, cliStatus } = require('./support');

const { decode, decodeMany, decodeManySync, encode, ZelkDecodeError } = zelkimport;

function loop(values) {
  return values.map((v) => {
    try {
      return decode(v);
    } catch (e) {
      assert.ok(e instanceof ZelkDecodeError);
      return null;
    }
  });
}

const MIXED = mixedValues(30000, 7);
const EXPECTED = loop(MIXED);

test('the mixed set holds every kind of value', () => {
  assert.ok(EXPECTED.filter((t) => t === null).length > 500);
  assert.ok(MIXED.some((v) => Buffer.isBuffer(v)));
  assert.ok(EXPECTED.some((t) => t && t.length > 3000));
});

for (const jobs of [1, 8, undefined]) {
  test(`decodeMany equals a loop of decode, jobs ${jobs}`, async () => {
    assert.deepEqual(await decodeMany(MIXED, { jobs, errors: 'null' }), EXPECTED);
    assert.deepEqual(decodeManySync(MIXED, { jobs, errors: 'null' }), EXPECTED);
  });

  test(`decodeMany fails for the first failure in input order, jobs ${jobs}`, async () => {
    const first = EXPECTED.indexOf(null);
    let reason;
    try {
      decode(MIXED[first]);
    } catch (e) {
      reason = e.reason;
    }
    const check = (e) => e instanceof ZelkDecodeError && e.index === first && e.reason === reason;
    await assert.rejects(decodeMany(MIXED, { jobs }), check);
    assert.throws(() => decodeManySync(MIXED, { jobs }), check);
    const valid = MIXED.filter((_, i) => EXPECTED[i] !== null);
    assert.deepEqual(await decodeMany(valid, { jobs }), EXPECTED.filter((t) => t !== null));
  });
}

test('texts on each side of what one turn hands over, of every kind, in order', async () => {
  // A turn's texts come as slices of one one-byte and one two-byte string,
  // each at most some hundreds of KiB, and a text of tens of KiB or more as
  // a string of its own. Runs of short one-byte and two-byte texts long
  // enough to fill several turns, texts of 8 Ki to 40 Ki characters (each
  // side of where a text goes alone, first in a turn and after others),
  // empty texts, Latin-1 past ASCII, lone surrogates and failures between
  // them: every text where its value is, as decode gives it.
  const random = rng(21);
  const texts = [];
  const run = (count, make) => { for (let i = 0; i < count; i++) texts.push(make(i)); };
  // Words as they come, but one byte a character, or two with no ASCII.
  const latin = (length) => words(random, length).replace(/[^\x00-\xff]/g, 'e');
  const wide = (length) => words(random, length).replace(/ /g, '\u3000').replace(/[a-z]/g,
    (c) => String.fromCharCode(0x4e00 + c.charCodeAt(0)));
  run(3000, () => latin(150));
  run(2500, () => wide(120));
  for (const length of [8192, 16383, 16384, 20000, 32767, 32768, 40000]) {
    texts.push(latin(length), wide(length >> 1));
    run(3, () => words(random, 40));
  }
  run(2000, (i) => [words(random, 1 + (i % 90)), '', 'caf\u00e9 \u00ff', '\ud800' + words(random, 20),
    words(random, 60) + '\udc00', null][i % 6]);
  const values = texts.map((t) => (t === null ? 'zz' : pack(t)));
  const expected = loop(values);
  assert.deepEqual(expected, texts);
  const before = values.slice();
  for (const jobs of [1, 4]) {
    assert.deepEqual(await decodeMany(values, { jobs, errors: 'null' }), expected);
    assert.deepEqual(decodeManySync(values, { jobs, errors: 'null' }), expected);
  }
  // The texts take their values' places in an array of the call's own.
  assert.deepEqual(values, before);
});

test('a failure or a wrong type far into the values, past the first pieces', async () => {
  const valid = MIXED.filter((_, i) => EXPECTED[i] !== null);
  const values = valid.slice(0, 20000).concat(['4B64486248660000049A0128'], valid.slice(0, 5000));
  for (const jobs of [1, 8]) {
    const check = (e) => e instanceof ZelkDecodeError && e.index === 20000 &&
      e.reason === 'checksum mismatch' && e.message === 'value 20000: not a valid packed text (checksum mismatch)';
    await assert.rejects(decodeMany(values, { jobs }), check);
    assert.throws(() => decodeManySync(values, { jobs }), check);
    const texts = await decodeMany(values, { jobs, errors: 'null' });
    assert.equal(texts[20000], null);
    assert.deepEqual(texts.slice(20001), EXPECTED.filter((t) => t !== null).slice(0, 5000));
    const typed = values.slice();
    typed[24000] = 42;
    await assert.rejects(decodeMany(typed, { jobs, errors: 'null' }),
      (e) => e instanceof TypeError && /value 24000 is a number/.test(e.message));
    assert.throws(() => decodeManySync(typed, { jobs, errors: 'null' }), TypeError);
  }
});

test('a change to the array while decodeMany runs does not reach it', async () => {
  const values = MIXED.slice(0, 20000);
  const running = decodeMany(values, { errors: 'null' });
  values.fill('zz');
  assert.deepEqual(await running, EXPECTED.slice(0, 20000));
});

test('many decodeMany calls at once, each its own', async () => {
  const runs = [];
  for (let k = 0; k < 24; k++) {
    const begin = (k * 997) % 20000;
    const end = begin + [1, 31, 500, 5000, 9000][k % 5];
    runs.push(decodeMany(MIXED.slice(begin, end), { jobs: 1 + (k % 4), errors: 'null' })
      .then((texts) => assert.deepEqual(texts, EXPECTED.slice(begin, end))));
  }
  await Promise.all(runs);
});

test('any iterable; empty input', async () => {
  const some = MIXED.slice(0, 50);
  const texts = EXPECTED.slice(0, 50);
  assert.deepEqual(await decodeMany(new Set(some), { errors: 'null' }), [...new Set(some)].map(
    (v) => texts[some.indexOf(v)]));
  assert.deepEqual(await decodeMany((function* () { yield* some; })(), { errors: 'null' }), texts);
  assert.deepEqual(await decodeMany([]), []);
  assert.deepEqual(decodeManySync([]), []);
});

test('the event loop keeps turning during a long decodeMany', async () => {
  // Values the library inflates whole before their checksum fails them:
  // long work on one thread that makes no strings. Their number is doubled
  // until one run takes a good while, so that a 1 ms timer has its turns.
  const random = rng(3);
  const text = words(random, 300000);
  const good = encode(text);
  const bad = good.slice(0, -2) + (good.endsWith('00') ? '01' : '00');
  let values = [bad];
  for (let took = 0; took < 200 && values.length < 4096;) {
    values = values.concat(values);
    const started = process.hrtime.bigint();
    decodeManySync(values, { jobs: 1, errors: 'null' });
    took = Number(process.hrtime.bigint() - started) / 1e6;
  }
  values.push(good);
  let ticks = 0;
  const timer = setInterval(() => { ticks++; }, 1);
  let fired = false;
  setTimeout(() => { fired = true; }, 0);
  const texts = await decodeMany(values, { jobs: 1, errors: 'null' });
  clearInterval(timer);
  assert.ok(fired, 'a timer fired while the values were decoded');
  assert.ok(ticks >= 2, `the interval ran ${ticks} times`);
  assert.equal(texts.length, values.length);
  assert.equal(texts[0], null);
  assert.equal(texts[values.length - 1], text);
});

test('the event loop turns between the pieces of strings decodeMany makes', async () => {
  // Many short values, which decode faster than their strings are made: the
  // strings of each piece (some thousands of values) come on a turn of their
  // own, so immediates queued meanwhile run between pieces, not after the
  // whole batch.
  const values = new Array(400000).fill(encode('some text of a stored value'));
  let turns = 0;
  let going = true;
  const spin = () => { turns++; if (going) setImmediate(spin); };
  setImmediate(spin);
  const texts = await decodeMany(values, { jobs: 4 });
  going = false;
  assert.equal(texts.length, values.length);
  assert.ok(turns >= 10, `only ${turns} turns for ${values.length} values`);
});

test('worker threads use the addon at once', async () => {
  const values = MIXED.slice(0, 4000).map((v) => (Buffer.isBuffer(v) ? v.toString() : v));
  const expected = EXPECTED.slice(0, 4000);
  const code = `
    const { parentPort, workerData } = require('worker_threads');
    const z = require(workerData.pkg);
    (async () => {
      const out = { loop: [], many: null, sync: null, error: null, encoded: [] };
      for (let round = 0; round < 5; round++) {
        out.loop = workerData.values.map((v) => { try { return z.decode(v); } catch (e) { return null; } });
        out.many = await z.decodeMany(workerData.values, { jobs: 2, errors: 'null' });
        out.sync = z.decodeManySync(workerData.values, { jobs: 2, errors: 'null' });
      }
      try { z.decode('4B64486248660000049A0128'); } catch (e) {
        out.error = { own: e instanceof z.ZelkDecodeError, name: e.name, reason: e.reason };
      }
      out.encoded = workerData.texts.map((t) => z.encode(t));
      parentPort.postMessage(out);
    })();`;
  const texts = expected.filter((t) => t !== null).slice(0, 200);
  const workers = Array.from({ length: 6 }, () => new Worker(code, {
    eval: true, workerData: { pkg: PACKAGE, values, texts },
  }));
  const results = await Promise.all(workers.map((w) => new Promise((resolve, reject) => {
    w.once('message', resolve);
    w.once('error', reject);
  })));
  for (const r of results) {
    assert.deepEqual(r.loop, expected);
    assert.deepEqual(r.many, expected);
    assert.deepEqual(r.sync, expected);
    assert.deepEqual(r.error, { own: true, name: 'ZelkDecodeError', reason: 'checksum mismatch' });
    assert.deepEqual(r.encoded, texts.map((t) => encode(t)));
  }
  await Promise.all(workers.map((w) => w.terminate()));
});

// The decode stream: chunks cut anywhere (inside a line, a CRLF, a
// character), against `zelkimport decode` of the same bytes.
function streamInput() {
  const random = rng(11);
  const lines = [];
  for (let i = 0; i < 3000; i++) {
    const r = random();
    if (r < 0.03) lines.push(['zz', '', '4B64486248660000049A0128'][i % 3]);
    else if (r < 0.06) lines.push('\u3000' + pack(words(random, 20)) + '\u2003');
    else lines.push(pack(words(random, 1 + Math.floor(random() * 200))));
  }
  return '\ufeff' + lines.map((l, i) => l + (i % 7 === 0 ? '\r\n' : '\n')).join('');
}

function chunked(bytes, seed) {
  const random = rng(seed);
  const chunks = [];
  for (let at = 0; at < bytes.length;) {
    const n = 1 + Math.floor(random() * 4000);
    chunks.push(bytes.subarray(at, at + n));
    at += n;
  }
  return chunks;
}

test('the decode stream writes what zelkimport decode writes', async () => {
  const bytes = Buffer.from(streamInput(), 'utf8');
  const expected = cliStatus(['decode', '-q'], bytes);
  for (const seed of [1, 2]) {
    const out = [];
    await pipeline(Readable.from(chunked(bytes, seed)),
      zelkimport.createDecodeStream({ errors: 'null', jobs: 4 }),
      async function* (source) { for await (const c of source) out.push(c); });
    assert.equal(Buffer.concat(out).toString('utf8'), expected.toString('utf8'));
  }
});

test('the decode stream in object mode, and its errors', async () => {
  const input = ['4B64486248660000049A0127', 'zz', '4B64486248660000049A0127'].join('\n');
  const out = [];
  await pipeline(Readable.from([Buffer.from(input)]),
    zelkimport.createDecodeStream({ errors: 'null', objectMode: true }),
    async function* (source) { for await (const t of source) out.push(t); });
  assert.deepEqual(out, [{ line: 1, text: 'abc' }, { line: 2, text: null }, { line: 3, text: 'abc' }]);
  await assert.rejects(pipeline(Readable.from([Buffer.from('4B64486248660000049A0127\n'),
    Buffer.from(input)]), zelkimport.createDecodeStream(), async function* (source) {
    for await (const t of source) void t;
  }), (e) => e instanceof ZelkDecodeError && e.line === 3 && e.reason === 'cut short' &&
    e.message === 'line 3: not a valid packed text (cut short)');
});

test('the decode stream writes every line before the one that fails', async () => {
  // One 64 KiB read holding lines before and after the failing one: what
  // comes before it is written, as zelkimport decode --fail-fast writes it.
  const lines = Array.from({ length: 2000 }, (_, i) => (i === 1500 ? 'zz' : '4B64486248660000049A0127'));
  const input = Buffer.from(lines.join('\n') + '\n');
  const out = [];
  await assert.rejects(pipeline(Readable.from([input]), zelkimport.createDecodeStream(),
    async function* (source) { for await (const c of source) out.push(c); }),
  (e) => e instanceof ZelkDecodeError && e.line === 1501);
  assert.equal(Buffer.concat(out).toString('utf8'), 'abc\n'.repeat(1500));
  const cli = cliStatus(['decode', '-q', '--fail-fast'], input);
  assert.equal(Buffer.concat(out).toString('utf8'), cli.toString('utf8'));
});

test('the decode stream refuses a line that is not UTF-8, as zelkimport does', async () => {
  const input = Buffer.concat([Buffer.from('4B64486248660000049A0127\n4B64486248660000049A0127'),
    Buffer.from([0xFF]), Buffer.from('\n4B64486248660000049A0127\n')]);
  const out = [];
  await pipeline(Readable.from([input]), zelkimport.createDecodeStream({ errors: 'null' }),
    async function* (source) { for await (const c of source) out.push(c); });
  assert.equal(Buffer.concat(out).toString('utf8'), cliStatus(['decode', '-q'], input).toString('utf8'));
  assert.equal(Buffer.concat(out).toString('utf8'), 'abc\n\nabc\n');
  await assert.rejects(pipeline(Readable.from([input]), zelkimport.createDecodeStream(),
    async function* (source) { for await (const c of source) void c; }),
  (e) => e instanceof ZelkDecodeError && e.line === 2 && e.reason === 'not valid UTF-8' &&
    e.code === 'ERR_ZELK_NOT_VALID_UTF_8');
});

test('a large file through the stream', async () => {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-node-')), 'values.txt');
  const values = MIXED.filter((v, i) => EXPECTED[i] !== null).map((v) => v.toString());
  fs.writeFileSync(file, values.join('\n') + '\n');
  const out = [];
  await pipeline(fs.createReadStream(file, { highWaterMark: 1 << 16 }),
    zelkimport.createDecodeStream({ objectMode: true }),
    async function* (source) { for await (const t of source) out.push(t.text); });
  assert.deepEqual(out, EXPECTED.filter((t) => t !== null));
  fs.rmSync(path.dirname(file), { recursive: true });
});
