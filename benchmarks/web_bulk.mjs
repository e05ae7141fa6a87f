// web_bulk.mjs - the WebAssembly module against the native library on
// bulk_decode.py's set of values (its generator, its seed), in one run:
//   module decode() loop   every value through zelkimport.mjs's decode, a
//                          JavaScript string in and out (what a page or a
//                          Node.js program calls)
//   module file            the values as a one-column file through the
//                          module's record decoder in 4 MiB pieces (the
//                          page's worker)
//   native zelkimport      the command-line host on one thread on the same
//                          file, as plain lines and as that CSV column
// Rounds are interleaved and each way's best is kept, so other work on the
// machine weighs on all alike. Pin it to one processor (taskset -c N).
//
// usage: node benchmarks/web_bulk.mjs SITE_DIR ZELKIMPORT [--values N] [--repeat R]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const [site, cli, ...rest] = process.argv.slice(2);
if (!site || !cli) {
  console.error('usage: node benchmarks/web_bulk.mjs SITE_DIR ZELKIMPORT [--values N] [--repeat R]');
  process.exit(2);
}
const option = (name, fallback) => {
  const i = rest.indexOf(name);
  return i >= 0 ? Number(rest[i + 1]) : fallback;
};
const values = option('--values', 300000);
const repeat = option('--repeat', 5);

const here = dirname(fileURLToPath(import.meta.url));
const z = await import(pathToFileURL(join(site, 'zelkimport.mjs')).href);
const page = await import(pathToFileURL(join(site, 'page.mjs')).href);

// The set, made once by bulk_decode.py's own generator.
const dataPath = execFileSync('/usr/bin/python3', ['-c',
  `import sys; sys.path.insert(0, ${JSON.stringify(here)}); from bulk_decode import data_file; ` +
  `print(data_file(${values}))`]).toString().trim().split('\n').pop();
const bytes = readFileSync(dataPath);
const list = bytes.toString('latin1').split('\n');
if (list[list.length - 1] === '') list.pop();
const mb = bytes.length / 1e6;

function moduleLoop() {
  let units = 0;
  for (const v of list) units += z.decode(v).length;
  return units;
}

function moduleFile() {
  const d = new page.RecordDecoder({ form: 'csv', column: 0 });
  const piece = 4 << 20;
  let out = 0;
  for (let at = 0; at < bytes.length; at += piece) {
    out += d.push(bytes.subarray(at, at + piece), at + piece >= bytes.length).bytes.length;
  }
  d.close();
  return out;
}

function native(args) {
  return () => execFileSync(cli, ['decode', '--jobs', '1', '-q', ...args, '-i', dataPath,
    '-o', '/dev/null']);
}

const ways = [
  ['module decode() loop', moduleLoop],
  ['module file (CSV column)', moduleFile],
  ['native zelkimport --jobs 1, lines', native([])],
  ['native zelkimport --jobs 1, CSV column', native(['--csv', '--column', '1'])],
];
const bestTimes = ways.map(() => Infinity);
for (let r = 0; r < repeat; r++) {
  ways.forEach(([, way], i) => {
    const t0 = performance.now();
    way();
    bestTimes[i] = Math.min(bestTimes[i], (performance.now() - t0) / 1000);
  });
}

console.log(`node ${process.version}, ${list.length} values, ${mb.toFixed(1)} MB of packed ` +
  `text, best of ${repeat} interleaved rounds`);
console.log('| way | best | values/s | MB/s of input | × native (same form) |');
console.log('| --- | ---: | ---: | ---: | ---: |');
const baseline = [2, 3, 2, 3];
ways.forEach(([name], i) => {
  const t = bestTimes[i];
  const ratio = bestTimes[baseline[i]] / t;
  console.log(`| ${name} | ${t.toFixed(3)} s | ${(list.length / t / 1e6).toFixed(3)} M | ` +
    `${(mb / t).toFixed(1)} | ${ratio.toFixed(2)} |`);
});
