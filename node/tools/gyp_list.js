'use strict';
// Reads the tree's list files (NAME = words) for binding.gyp, so that the
// addon is built from the same lists as every other front end. In the source
// tree the lists sit beside this package (..); in the npm package they were
// copied into zelk/ by tools/stage.sh, in the same layout.
//
//   node tools/gyp_list.js root                 the tree's folder
//   node tools/gyp_list.js paths LIST NAME...   the files NAME lists, as paths
//   node tools/gyp_list.js words LIST NAME...   NAME's words as they are
//   node tools/gyp_list.js dir LIST NAME        NAME's one word as a folder
//   node tools/gyp_list.js libdeflate           the patched libdeflate's folder
// LIST is lib (ZelkImport/sources.list), core (core/sources.list) or node
// (this package's sources.list); paths are relative to this package.
//
// The patched libdeflate: the npm package carries it (zelk/build/deps/, put
// there by tools/stage.sh); in the source tree it is made in build/ (which
// node-gyp's own build folder is) by cmake/libdeflate.cmake, CMake in script
// mode, from the source the environment's ZELK_LIBDEFLATE_SOURCE names or
// the tree has.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const pkg = path.join(__dirname, '..');
const root = fs.existsSync(path.join(pkg, 'zelk', 'ZelkImport', 'sources.list'))
  ? 'zelk' : '..';
const lists = {
  lib: path.join(root, 'ZelkImport', 'sources.list'),
  core: path.join(root, 'core', 'sources.list'),
  node: 'sources.list',
};

function libdeflate() {
  if (root === 'zelk') return path.join('zelk', 'build', 'deps', 'libdeflate');
  const out = path.join('build', 'zelk-libdeflate');
  // Its messages go to node-gyp's output, never into the value gyp reads.
  execFileSync(process.env.CMAKE || 'cmake',
    [`-DZELK_LIBDEFLATE_OUT=${path.join(pkg, out)}`, '-P', path.join(pkg, root, 'cmake', 'libdeflate.cmake')],
    { stdio: ['ignore', process.stderr, 'inherit'] });
  return out;
}

function read(list) {
  const names = new Map();
  const file = path.join(pkg, list);
  for (const [i, raw] of fs.readFileSync(file, 'utf8').split('\n').entries()) {
    const line = raw.split('#')[0].trim();
    if (!line) continue;
    const m = /^([A-Z_0-9]+)\s*=\s*(.*)$/.exec(line);
    if (!m) throw new Error(`${file}:${i + 1}: not a NAME = words line`);
    names.set(m[1], m[2].split(/\s+/).filter(Boolean));
  }
  return names;
}

function words(list, name) {
  const names = read(list);
  if (!names.has(name)) throw new Error(`${list} has no ${name}`);
  return names.get(name);
}

const [mode, which, ...names] = process.argv.slice(2);
const list = lists[which];
let out;
if (mode === 'root') {
  out = [root];
} else if (mode === 'libdeflate') {
  out = [libdeflate()];
} else if (!list) {
  throw new Error(`usage: gyp_list.js root | libdeflate | paths|words|dir lib|core|node NAME...`);
} else if (mode === 'words') {
  out = names.flatMap((n) => words(list, n));
} else {
  const folder = path.dirname(list);
  const base = mode === 'dir' ? words(list, names[0]).slice(0, 1) : names.flatMap((n) => words(list, n));
  // The libdeflate files, the inflater's and the packer's compressor's, are
  // named relative to the patched copy.
  const from = /^ZELK_(CORE_)?LIBDEFLATE_SOURCES$/.test(names[0]) ? libdeflate() : folder;
  out = base.map((w) => path.normalize(path.join(from, w)).split(path.sep).join('/'));
}
process.stdout.write(out.join('\n') + '\n');
