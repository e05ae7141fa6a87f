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
// usage: node benchmarks/node_bulk.mjs [--values N] [--repeat R] [--jobs J]
//                                      [--package DIR]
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
  package: path.join(ROOT, 'build', 'node', 'node', 'zelkimport') };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, '');
  if (!(key in args) || argv[i + 1] === undefined) {
    console.error('usage: node_bulk.mjs [--values N] [--repeat R] [--jobs J] [--package DIR]');
    process.exit(2);
  }
  args[key] = key === 'package' ? argv[i + 1] : Number(argv[i + 1]);
}
const z = createRequire(import.meta.url)(path.resolve(args.package));

// bulk_decode.py makes the file once (build/bench-data/bulk_N.txt) and names it.
const data = execFileSync('python3', ['-c',
  'import sys; sys.path.insert(0, sys.argv[1]); import bulk_decode; ' +
  'print(bulk_decode.data_file(int(sys.argv[2])))', HERE, String(args.values)],
{ encoding: 'utf8' }).trim().split('\n').at(-1);
const values = fs.readFileSync(data, 'ascii').split('\n');
if (values.at(-1) === '') values.pop();
const size = values.reduce((n, v) => n + v.length, 0);

const HEADER = Buffer.from([0x78, 0x9c]);
const oneLiner = (vs) => vs.map((s) =>
  zlib.inflateSync(Buffer.concat([HEADER, Buffer.from(s, 'hex')])).toString('utf16le'));
const cores = os.availableParallelism();
const ways = [
  ['one-liner loop (zlib)', oneLiner],
  ['zelkimport decode loop', (vs) => vs.map((s) => z.decode(s))],
];
for (const jobs of new Set([1, args.jobs])) {
  ways.push([`decodeManySync jobs=${jobs}`, (vs) => z.decodeManySync(vs, { jobs })]);
  ways.push([`decodeMany jobs=${jobs}`, (vs) => z.decodeMany(vs, { jobs })]);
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
const base = best.get(ways[0][0]);
console.log('| way | wall | values/s | MB/s | vs one-liner |');
console.log('| --- | ---: | ---: | ---: | ---: |');
for (const [name] of ways) {
  const t = best.get(name);
  console.log(`| ${name} | ${t.toFixed(3)} s | ${(values.length / t / 1e6).toFixed(3)} M | ` +
    `${(size / t / 1e6).toFixed(1)} | ${(base / t).toFixed(2)}x |`);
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
const loop = base / best.get(ways[1][0]);
const many = base / best.get(ways.at(-1)[0]);
console.log(`decode loop vs one-liner: ${loop.toFixed(2)}x (target >= 3x)`);
console.log(`decodeMany jobs=${args.jobs} vs one-liner: ${many.toFixed(2)}x = ` +
  `${(many / cores).toFixed(2)} x ${cores} cores (target >= 0.5 x cores = ${(0.5 * cores).toFixed(2)}x)`);
