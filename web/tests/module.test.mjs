// The WebAssembly module in Node.js (node --test), held to the command-line
// host on the same values: the library's table of decode cases, the
// explanations, the packer's digits, and CSV, TSV and JSON Lines files fed
// in pieces. ZELK_SITE: the built site/ folder; ZELK_CLI: a native zelkimport.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const site = process.env.ZELK_SITE;
const cli = process.env.ZELK_CLI;
const z = await import(pathToFileURL(`${site}/zelkimport.mjs`).href);
// The page's own part of the module: files in pieces, a record's fields.
const page = await import(pathToFileURL(`${site}/page.mjs`).href);
const { cases } = JSON.parse(readFileSync(new URL('../../tests/fixtures/cases.json',
  import.meta.url), 'utf8'));

function run(args, input) {
  try {
    return execFileSync(cli, args, { input, maxBuffer: 1 << 28 });
  } catch (e) {
    // Exit status 1: some value failed, which the tests ask for.
    if (e.status === 1) return e.stdout;
    throw e;
  }
}

// The tool's answers for values given NUL-separated (the cases hold line
// ends), one JSON line each.
const jsonLines = (out) => out.toString('utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
const nulSeparated = (values) => Buffer.from(values.map((v) => v + '\0').join(''), 'utf8');

test('the decode cases give the texts and reasons of the table and of the tool', () => {
  const input = nulSeparated(cases.map((c) => c.packed));
  const texts = run(['decode', '-z', '--json', '-q'], input).toString('utf8').split('\0')
    .slice(0, -1).map((l) => JSON.parse(l));
  const explained = jsonLines(run(['explain', '-z', '--json'], input));
  assert.equal(texts.length, cases.length);
  cases.forEach((c, i) => {
    let got;
    try {
      got = { text: z.decode(c.packed), reason: null };
    } catch (e) {
      assert.ok(e instanceof z.ZelkDecodeError, `${c.what}: ${e}`);
      assert.equal(e.name, 'ZelkDecodeError');
      assert.equal(e.code, 'ERR_ZELK_' + e.reason.toUpperCase().replace(/[^A-Z0-9]+/g, '_'));
      got = { text: null, reason: e.reason };
    }
    assert.deepEqual(got, { text: c.text, reason: c.reason }, c.what);
    assert.deepEqual(got, { text: texts[i], reason: explained[i].reason }, `${c.what}: the tool`);
  });
});

// The simd128 kernels convert pairs in blocks of 32 and 16 characters: a
// character that is not a plain digit at every position of a long value,
// for each rule, must read as the tool reads it.
test('a special character at every position reads as the tool reads it', () => {
  const packed = z.encode(Array.from({ length: 60 }, (_, i) => `w${i * i}`).join(' '));
  const specials = [' ', '\u3000', '+', '-', '0x', 'g', '\u0661', 'é'];
  const values = [packed.toLowerCase()];
  for (let at = 0; at <= packed.length; at++) {
    for (const c of specials) values.push(packed.slice(0, at) + c + packed.slice(at));
  }
  const input = nulSeparated(values);
  const texts = run(['decode', '-z', '--json', '-q'], input).toString('utf8').split('\0')
    .slice(0, -1).map((l) => JSON.parse(l));
  const reasons = jsonLines(run(['explain', '-z', '--json'], input)).map((e) => e.reason);
  values.forEach((v, i) => {
    let got;
    try {
      got = [z.decode(v), null];
    } catch (e) {
      got = [null, e.reason];
    }
    assert.deepEqual(got, [texts[i], reasons[i]], JSON.stringify(v));
  });
});

test('explain gives the fields of the tool\'s explain --json', () => {
  const values = [...cases.map((c) => c.packed), '4B64-86248660000049A0127',
    z.encode('x'.repeat(5000)) + 'DEAD', z.encode('abc').slice(0, -6)];
  const explained = jsonLines(run(['explain', '-z', '--json'], nulSeparated(values)));
  values.forEach((v, i) => {
    const { record, ...fields } = explained[i];
    assert.equal(record, i + 1);
    assert.deepEqual(z.explain(v), fields, JSON.stringify(v));
  });
});

test('encode writes the tool\'s digits at every level, and they decode back', () => {
  const texts = ['abc', 'Grüße, 世界 😀', '', 'line\nbreak\r\n', 'z'.repeat(100000),
    // Random-looking units: deflate gains nothing, so the stored form.
    Array.from({ length: 3000 }, (_, i) => String.fromCharCode(0x4E00 + (i * 7919) % 20000))
      .join('')];
  for (const level of [0, 1, 6, 9]) {
    const input = texts.map((t) => JSON.stringify(t)).join('\n') + '\n';
    const digits = run(['encode', '--json', '--level', String(level)], input)
      .toString('utf8').trimEnd().split('\n');
    texts.forEach((t, i) => {
      const packed = z.encode(t, { level });
      assert.equal(packed, digits[i], `level ${level}, text ${i}`);
      assert.equal(z.decode(packed), t);
    });
  }
});

test('lone surrogates come back as they are, as the tool\'s JSON keeps them', () => {
  for (const t of ['\uD800', 'a\uDC00b', '\uDBFF\uDFFF\uD800', 'x\uD83D']) {
    const packed = z.encode(t);
    assert.equal(z.decode(packed), t);
    const [fromTool] = jsonLines(run(['decode', '--json'], packed + '\n'));
    assert.equal(fromTool, t);
  }
});

test('values refused before the library, and bytes', () => {
  const sample = '4B64486248660000049A0127';
  const table = [
    // [value, text or null, reason]
    [Buffer.from(sample), 'abc', null],
    [new Uint8Array(Buffer.from(sample.toLowerCase())), 'abc', null],
    [Buffer.from('4B64486248660000049A0127\u00e9', 'latin1'), null, 'bytes that are not ASCII'],
    [Buffer.from('4B64\u0000486248660000049A0127', 'latin1'), null, 'holds U+0000'],
    ['4B64\u0000486248660000049A0127', null, 'holds U+0000'],
    [new Uint8Array(0), null, 'empty'],
  ];
  for (const [value, text, reason] of table) {
    if (text !== null) {
      assert.equal(z.decode(value), text);
      continue;
    }
    assert.throws(() => z.decode(value), (e) => e instanceof z.ZelkDecodeError && e.reason === reason);
    assert.equal(z.explain(value).reason, reason);
  }
});

test('wrong types and options are TypeError and RangeError', () => {
  const table = [
    [() => z.decode(5), TypeError],
    [() => z.decode(null), TypeError],
    [() => z.decode(['4B']), TypeError],
    [() => z.explain({}), TypeError],
    [() => z.encode(5), TypeError],
    [() => z.encode('a', { level: 10 }), RangeError],
    [() => z.encode('a', { level: 1.5 }), RangeError],
    [() => z.encode('a', { level: '6' }), TypeError],
    [() => z.encode('a', { speed: 1 }), TypeError],
    [() => z.encode('a\0b'), RangeError],
    [() => z.decodeManySync('4B'), TypeError],
    [() => z.decodeManySync(['4B'], { errors: 'skip' }), TypeError],
    [() => z.decodeManySync(['4B'], { jobs: 0 }), RangeError],
    [() => z.decodeManySync(['4B', 7]), TypeError],
  ];
  for (const [call, type] of table) {
    assert.throws(call, (e) => e.constructor === type && typeof e.code === 'string', String(call));
  }
  assert.throws(() => z.encode('a\0b'), (e) => e.code === 'ERR_ZELK_HOLDS_U_0000');
});

test('decodeMany keeps input order, gives null or rejects with the first failure', async () => {
  const good = cases.filter((c) => c.reason === null);
  const values = [];
  const want = [];
  for (let i = 0; i < 500; i++) {
    const c = i % 7 === 3 ? { packed: 'zz', text: null } : good[i % good.length];
    values.push(c.packed);
    want.push(c.text);
  }
  assert.deepEqual(await z.decodeMany(values, { errors: 'null' }), want);
  assert.deepEqual(z.decodeManySync(new Set(['4B64486248660000049A0127'])), ['abc']);
  await assert.rejects(z.decodeMany(values), (e) =>
    e instanceof z.ZelkDecodeError && e.index === 3 && e.reason === z.explain('zz').reason);
  await assert.rejects(z.decodeMany(42), TypeError);
});

test('a long decodeMany gives the event loop its turns', async () => {
  // Some 100 ms of work: a timer set before it fires before it ends.
  const values = Array(40000).fill(z.encode('a text of a few words, 数据 导入 😀'));
  let fired = false;
  setTimeout(() => { fired = true; }, 0);
  const texts = await z.decodeMany(values);
  assert.ok(fired);
  assert.equal(texts.length, values.length);
});

// A file of every kind of record the readers distinguish, fed in pieces of
// several sizes so that records and the byte-order mark are cut anywhere.
function decodeFile(bytes, opts, piece) {
  const d = new page.RecordDecoder(opts);
  const parts = [];
  const report = [];
  const words = [];
  const messages = [];
  let failed = 0;
  for (let at = 0; at < bytes.length || at === 0; at += piece) {
    const last = at + piece >= bytes.length;
    const r = d.push(bytes.subarray(at, at + piece), last);
    parts.push(Buffer.from(r.bytes));
    report.push(Buffer.from(r.report));
    words.push(...r.words);
    messages.push(...r.messages);
    failed += r.failed;
    if (last) break;
  }
  d.close();
  return { out: Buffer.concat(parts), failed, report: Buffer.concat(report), words, messages };
}

const abc = '4B64486248660000049A0127';
const grusse = z.encode('Grüße, "世界"\nzwei, 😀');
const csvFile = '\uFEFFid,payload,note\r\n' +
  `1,${abc},"a, b"\r\n` +
  `2,zz,"line one\nline two"\n` +
  `3,"${grusse}",x""y\n` +
  '\n' +
  `4,${z.encode('a\uD800')},"quoted ""twice"""\n` +
  '5\n' +
  `6,"${abc}"tail,z\n` +
  `8,${abc}00,"after the end"\n` +
  `9,${abc},"old\rexport"\r10,"${abc}"x\r11,zz\r` +
  `7,${z.encode(' spaced ')},"open quote\n`;

const forms = [
  ['CSV by name', csvFile, ['--csv', '--header', '--column', 'payload'],
    { form: 'csv', column: 1, columnName: 'payload', header: true }],
  ['TSV by number', csvFile.replaceAll(',', '\t'), ['--tsv', '--column', '2'],
    { form: 'tsv', column: 1, header: false }],
  ['JSON Lines', Buffer.concat([Buffer.from([
    `{"id":1,"payload":"${abc}"}`,
    `{"payload":null,"id":2}`,
    `{"id":3,"payload":"zz"}\r`,
    `{"id":4}`,
    'not json',
    '   ',
    `{"payload":"${grusse}","payload":"${abc}"}`,
    `{"id":5,"payload":"${z.encode('\u2028 and \uDC00')}"}`,
    `{"id":6,"payload":"${abc}00"}`].join('\n') + '\n'),
    // Bytes that are not UTF-8 in the field's string: a fault of its text.
    Buffer.from('{"id":7,"payload":"4B64\xFF48"}', 'latin1')]),
  ['--jsonl', '--field', 'payload'], { form: 'jsonl', field: 'payload' }],
];

test('CSV, TSV and JSON Lines files decode to the tool\'s output, in any pieces', () => {
  for (const [what, text, args, opts] of forms) {
    const bytes = Buffer.isBuffer(text) ? text : Buffer.from(text, 'utf8');
    const want = run(['decode', '-q', ...args], bytes);
    for (const piece of [1, 2, 3, 7, 64, 1 << 20]) {
      const { out, failed } = decodeFile(bytes, opts, piece);
      assert.equal(out.toString('utf8'), want.toString('utf8'), `${what}, pieces of ${piece}`);
      assert.ok(failed > 0, what);
    }
  }
});

// The tool's --report file and its messages for a file given on its input.
function toolReport(args, bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'zelk-report-'));
  try {
    const file = join(dir, 'report.jsonl');
    let stderr;
    try {
      execFileSync(cli, ['decode', ...args, '--report', file], { input: bytes, stdio: 'pipe' });
    } catch (e) {
      if (e.status !== 1) throw e;
      stderr = e.stderr.toString('utf8');
    }
    return { report: readFileSync(file), stderr: stderr || '' };
  } finally {
    rmSync(dir, { recursive: true });
  }
}

test('the report\'s lines and what is said of the file are the tool\'s, in any pieces', () => {
  for (const [what, text, args, opts] of forms) {
    const bytes = Buffer.isBuffer(text) ? text : Buffer.from(text, 'utf8');
    const { report, stderr } = toolReport(args, bytes);
    const said = stderr.split('\n')
      .filter((l) => l.includes('never closes') || l.includes('text follows the quote'))
      .map((l) => l.replace(/^zelkimport: /, ''));
    const notes = report.toString('utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
    assert.ok(notes.some((n) => n.verdict === 'warning'), what);
    // The words of a note are the tool's explain line for its value.
    const explained = new Map();
    for (const line of run(['explain', ...args], bytes).toString('utf8').trimEnd().split('\n')) {
      const [, record, words] =
        line.match(/^(?:record|line) (\d+)(?:, (?:column|field) [^:]*)?: (.*)$/);
      explained.set(Number(record), words);
    }
    const shown = 3;
    const words = notes.slice(0, shown).map((n) => explained.get(n.record));
    for (const piece of [1, 3, 64, 1 << 20]) {
      const got = decodeFile(bytes, { ...opts, shown }, piece);
      assert.equal(got.report.toString('utf8'), report.toString('utf8'),
        `${what}, pieces of ${piece}`);
      assert.deepEqual(got.messages, said, `${what}, pieces of ${piece}`);
      assert.deepEqual(got.words, words, `${what}, pieces of ${piece}`);
    }
    if (what.startsWith('CSV')) {
      assert.equal(said.filter((l) => l.includes('never closes')).length, 1);
      assert.equal(said.filter((l) => l.includes('text follows the quote')).length, 2);
    }
  }
});

test('the header\'s names for the choice of column', () => {
  const table = [
    ['id,payload,"a ""b"", c"\r', ',', ['id', 'payload', 'a "b", c']],
    ['id\tpay load', '\t', ['id', 'pay load']],
    ['', ',', ['']],
  ];
  for (const [record, sep, names] of table) {
    assert.deepEqual(page.csvFields(Buffer.from(record), sep), names);
  }
});

test('the module (zelkimport.mjs and its .wasm) is at most 150 KB', () => {
  const bytes = statSync(`${site}/zelkimport.mjs`).size + statSync(`${site}/zelkimport.wasm`).size;
  assert.ok(bytes <= 150000, `${bytes} bytes`);
});
