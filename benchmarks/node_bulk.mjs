#!/usr/bin/env node
// node_bulk.mjs - bulk decoding from Node.js: the zlib one-liner a user would
// otherwise write, zelkimport's decode in a loop, and decodeMany and
// decodeManySync on one thread and on all cores, side by side in one run.
//
// The values are bulk_decode.py's mixed set (its generator, its seed), held
// in an array; every way decodes the whole array into an array of strings.
// The runs are interleaved, round after round, and each way's best round is
// reported, so that the machine's other work weighs on all of them alike.
//
// Then the event loop: decodeMany of larger sets (--gap-values, a comma
// list; 0 for none) while a 1 ms interval runs, and the longest time between
// two of its turns, which is what a server's other requests would wait.
//
// --baseline DIR adds a second build of the package (an earlier commit's,
// staged elsewhere): its decode loop and decodeMany run interleaved with this
// one's, and the event loop is measured for both.
//
// usage: node benchmarks/node_bulk.mjs [--values N] [--repeat R] [--jobs J]
//            [--package DIR] [--baseline DIR] [--gap-values N,N] [--gap-repeat R]
//   (the package: the node preset's build, build/node/node/zelkimport)
import { execFileSync } from 'child_process';
import fs from 'fs';
import os from 'os';
import path from 'path';
import { fileURLToPath } from 'url';
import { createRequire } from 'module';
import zlib from 'zlib';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.dirname(HERE);
const args = { values: 300000, repeat: 5, jobs: os.availableParallelism(),
  package: path.join(ROOT, 'build', 'node', 'node', 'zelkimport'), baseline: '',
  'gap-values': '1000000,3000000', 'gap-repeat': 3 };
const text = new Set(['package', 'baseline', 'gap-values']);
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, '');
  if (!(key in args) || argv[i + 1] === undefined) {
    console.error('usage: node_bulk.mjs [--values N] [--repeat R] [--jobs J] [--package DIR]\n' +
      '                    [--baseline DIR] [--gap-values N,N] [--gap-repeat R]');
    process.exit(2);
  }
  args[key] = text.has(key) ? argv[i + 1] : Number(argv[i + 1]);
}
const load = createRequire(import.meta.url);
const z = load(path.resolve(args.package));
const base = args.baseline ? load(path.resolve(args.baseline)) : null;

// bulk_decode.py makes the file once (build/bench-data/bulk_N.txt) and names it.
function readSet(n) {
  const data = execFileSync('python3', ['-c',
    'import sys; sys.path.insert(0, sys.argv[1]); import bulk_decode; ' +
    'print(bulk_decode.data_file(int(sys.argv[2])))', HERE, String(n)],
  { encoding: 'utf8' }).trim().split('\n').at(-1);
  // A line at a time: a set of millions is past the longest string V8 makes.
  const bytes = fs.readFileSync(data);
  const lines = [];
  for (let at = 0; at < bytes.length;) {
    let lf = bytes.indexOf(0x0A, at);
    if (lf < 0) lf = bytes.length;
    lines.push(bytes.latin1Slice(at, lf));
    at = lf + 1;
  }
  return lines;
}
const values = readSet(args.values);
const size = values.reduce((n, v) => n + v.length, 0);

const HEADER = Buffer.from([0x78, 0x9c]);
const oneLiner = (vs) => vs.map((s) =>
  zlib.inflateSync(Buffer.concat([HEADER, Buffer.from(s, 'hex')])).toString('utf16le'));
const cores = os.availableParallelism();
const ways = [
  ['one-liner loop (zlib)', oneLiner],
  ['zelkimport decode loop', (vs) => vs.map((s) => z.decode(s))],
];
if (base) ways.push(['baseline decode loop', (vs) => vs.map((s) => base.decode(s))]);
const jobList = [...new Set([1, 8, args.jobs])];
for (const jobs of jobList) {
  ways.push([`decodeManySync jobs=${jobs}`, (vs) => z.decodeManySync(vs, { jobs })]);
  if (base) ways.push([`baseline decodeManySync jobs=${jobs}`, (vs) => base.decodeManySync(vs, { jobs })]);
  ways.push([`decodeMany jobs=${jobs}`, (vs) => z.decodeMany(vs, { jobs })]);
  if (base) ways.push([`baseline decodeMany jobs=${jobs}`, (vs) => base.decodeMany(vs, { jobs })]);
}

// The same texts every way: the set stays within what the one-liner reads.
const reference = oneLiner(values);
for (const [name, way] of ways.slice(1)) {
  const out = await way(values);
  if (out.length !== reference.length || out.some((t, i) => t !== reference[i])) {
    console.error(`${name} gives other texts than the one-liner`);
    process.exit(1);
  }
}

console.log(`node ${process.version}, zelkimport ${z.version}`);
console.log(`machine: ${cores} processors, ${os.cpus()[0].model}`);
console.log(`load average before the runs: ${os.loadavg()[0].toFixed(2)}`);
console.log(`input: ${values.length} values, ${(size / 1e6).toFixed(1)} MB of packed text; ` +
  `best of ${args.repeat} interleaved rounds`);
const best = new Map(ways.map(([name]) => [name, Infinity]));
for (let r = 0; r < args.repeat; r++) {
  for (const [name, way] of ways) {
    const start = process.hrtime.bigint();
    await way(values);
    const took = Number(process.hrtime.bigint() - start) / 1e9;
    best.set(name, Math.min(best.get(name), took));
  }
}
const liner = best.get(ways[0][0]);
console.log('| way | wall | values/s | MB/s | vs one-liner |' + (base ? ' baseline / this |' : ''));
console.log('| --- | ---: | ---: | ---: | ---: |' + (base ? ' ---: |' : ''));
for (const [name] of ways) {
  if (name.startsWith('baseline ')) continue;
  const t = best.get(name);
  const b = best.get(`baseline ${name.replace(/^zelkimport /, '')}`);
  console.log(`| ${name} | ${t.toFixed(3)} s | ${(values.length / t / 1e6).toFixed(3)} M | ` +
    `${(size / t / 1e6).toFixed(1)} | ${(liner / t).toFixed(2)}x |` +
    (b !== undefined ? ` ${(b / t).toFixed(2)}x (${b.toFixed(3)} s) |` : base ? ' |' : ''));
}
// By size: the one-liner and the decode loop on each class of the same set.
const classes = [[1, 80], [81, 600], [601, 6000], [6001, Infinity]];
console.log('| packed digits | values | one-liner | decode loop | decode vs one-liner |');
console.log('| --- | ---: | ---: | ---: | ---: |');
for (const [lo, hi] of classes) {
  const subset = values.filter((v) => v.length >= lo && v.length <= hi);
  if (!subset.length) continue;
  const t = [Infinity, Infinity];
  for (let r = 0; r < args.repeat; r++) {
    [ways[0][1], ways[1][1]].forEach((way, k) => {
      const start = process.hrtime.bigint();
      way(subset);
      t[k] = Math.min(t[k], Number(process.hrtime.bigint() - start) / 1e9);
    });
  }
  const per = (x) => `${(x / subset.length * 1e9).toFixed(0)} ns`;
  console.log(`| ${lo}-${hi === Infinity ? '' : hi} | ${subset.length} | ${per(t[0])} | ${per(t[1])} | ` +
    `${(t[0] / t[1]).toFixed(2)}x |`);
}
const loop = liner / best.get(ways[1][0]);
const many = liner / best.get(`decodeMany jobs=${args.jobs}`);
console.log(`decode loop vs one-liner: ${loop.toFixed(2)}x (target >= 3x)`);
console.log(`decodeMany jobs=${args.jobs} vs one-liner: ${many.toFixed(2)}x = ` +
  `${(many / cores).toFixed(2)} x ${cores} cores (target >= 0.5 x cores = ${(0.5 * cores).toFixed(2)}x)`);

// The event loop's longest gap: a 1 ms interval's turns, timed, while one
// decodeMany runs; best and worst of --gap-repeat runs (the machine's other
// work weighs on the worst), and the collector's pauses over the same runs.
async function gap(pkg, vs, jobs) {
  const gaps = []; // the long ones, [from, to]
  let last = performance.now();
  const turn = () => {
    const now = performance.now();
    if (now - last > 2) gaps.push([last, now]);
    last = now;
  };
  const timer = setInterval(turn, 1);
  const start = performance.now();
  last = start;
  const texts = await pkg.decodeMany(vs, { jobs });
  const took = performance.now() - start;
  clearInterval(timer);
  turn();
  if (texts.length !== vs.length) throw new Error('decodeMany lost values');
  return [gaps, took];
}
// The longest gap, and the longest with no pause of the collector in it
// (what the addon's own work between turns takes).
function longestGaps(gaps, pauses) {
  let all = 0;
  let own = 0;
  for (const [from, to] of gaps) {
    all = Math.max(all, to - from);
    if (!pauses.some((p) => p[2] < to && p[2] + p[1] > from)) own = Math.max(own, to - from);
  }
  return [all, own];
}
const gapSizes = String(args['gap-values']).split(',').map(Number).filter((n) => n > 0);
if (gapSizes.length) {
  const { PerformanceObserver } = await import('perf_hooks');
  let pauses = [];
  const gc = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) pauses.push([e.detail?.kind ?? e.kind, e.duration, e.startTime]);
  });
  gc.observe({ entryTypes: ['gc'] });
  const kinds = { 1: 'scavenge', 2: 'mark-compact', 4: 'incremental', 8: 'weak callbacks' };
  console.log(`event loop while decodeMany runs: longest gap between turns of a 1 ms interval, ` +
    `best and worst of ${args['gap-repeat']} (target < 20 ms)`);
  console.log('| values | jobs | package | longest gap | worst run | longest without a GC pause | ' +
    'decodeMany wall | longest GC pause (kind) |');
  console.log('| ---: | ---: | --- | ---: | ---: | ---: | ---: | --- |');
  for (const n of gapSizes) {
    const vs = readSet(n);
    for (const jobs of jobList) {
      const pkgs = base ? [['this', z], ['baseline', base]] : [['this', z]];
      const rows = new Map(pkgs.map(([name]) => [name, [Infinity, Infinity, [0, 0], Infinity]]));
      const worstRun = new Map(pkgs.map(([name]) => [name, 0]));
      for (let r = 0; r < args['gap-repeat']; r++) {
        for (const [name, pkg] of pkgs) {
          // The observer's entries come a turn or more late: let the last
          // run's arrive before counting this one's, and this one's after.
          const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
          await settle();
          pauses = [];
          const [gaps, took] = await gap(pkg, vs, jobs);
          await settle();
          const [longest, own] = longestGaps(gaps, pauses);
          worstRun.set(name, Math.max(worstRun.get(name), longest));
          const row = rows.get(name);
          const worst = pauses.reduce((m, p) => (p[1] > m[1] ? p : m), [0, 0]);
          if (longest < row[0]) rows.set(name, [longest, Math.min(row[1], took), worst, Math.min(row[3], own)]);
          else [row[1], row[3]] = [Math.min(row[1], took), Math.min(row[3], own)];
        }
      }
      for (const [name, [longest, took, worst, own]] of rows) {
        console.log(`| ${n} | ${jobs} | ${name} | ${longest.toFixed(1)} ms | ` +
          `${worstRun.get(name).toFixed(1)} ms | ${own.toFixed(1)} ms | ` +
          `${(took / 1e3).toFixed(3)} s | ${worst[1].toFixed(1)} ms (${kinds[worst[0]] ?? worst[0]}) |`);
      }
    }
  }
  gc.disconnect();
}
