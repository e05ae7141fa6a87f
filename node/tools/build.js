'use strict';
// The package's install step: node-gyp (npm's own, or the one on PATH)
// builds the addon against the headers of the Node.js that runs this, found
// beside its binary (include/node), so that node-gyp never downloads them.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

// In a clone of the tree (the packed tarball carries zelk/ and its own
// copy) the error class and options both JavaScript packages share are one
// folder up; the package loads them from beside itself, so each install
// takes the tree's current ones.
const here = path.dirname(__dirname);
if (!fs.existsSync(path.join(here, 'zelk'))) {
  fs.copyFileSync(path.join(here, '..', 'js', 'zelk_common.js'), path.join(here, 'common.js'));
}

const prefix = path.dirname(path.dirname(process.execPath));
const args = ['rebuild'];
if (fs.existsSync(path.join(prefix, 'include', 'node', 'node_api.h'))) {
  args.push(`--nodedir=${prefix}`);
}
const gyp = process.env.npm_config_node_gyp;
const run = gyp
  ? spawnSync(process.execPath, [gyp, ...args], { stdio: 'inherit' })
  : spawnSync('node-gyp', args, { stdio: 'inherit', shell: process.platform === 'win32' });
if (run.error) throw run.error;
process.exit(run.status === null ? 1 : run.status);
