'use strict';
// The npm package as a user gets it: tools/pack.sh makes the tarball
// scripts/package.sh ships (or ZELK_NODE_TGZ names it), and npm installs it
// into a fresh folder
// with no registry to reach and an empty cache, building the addon from the
// sources it carries against the running Node's own headers.
const assert = require('assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test } = require('node:test');

const HERE = path.join(__dirname, '..');

test('the packed tarball installs offline and works', () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-npm-'));
  const app = path.join(tmp, 'app');
  const version = JSON.parse(fs.readFileSync(path.join(HERE, 'package.json'), 'utf8')).version;
  const env = { ...process.env, npm_config_registry: 'http://127.0.0.1:9/',
    npm_config_cache: path.join(tmp, 'cache'), npm_config_update_notifier: 'false',
    JOBS: '4' };
  for (const k of Object.keys(env)) if (/^npm_config_(nodedir|node_gyp)$/i.test(k)) delete env[k];
  // scripts/package.sh's tarball when tests/package/check_dist.sh names it.
  const tgz = process.env.ZELK_NODE_TGZ ? path.resolve(process.env.ZELK_NODE_TGZ)
    : execFileSync(path.join(HERE, 'tools', 'pack.sh'), [tmp], { env, encoding: 'utf8' }).trim();
  assert.equal(path.basename(tgz), `zelkimport-${version}.tgz`);
  const files = execFileSync('tar', ['-tzf', tgz], { encoding: 'utf8' }).split('\n');
  for (const f of ['package/index.js', 'package/index.mjs', 'package/index.d.ts', 'package/common.js',
    'package/binding.gyp', 'package/zelk/ZelkImport/sources.list', 'package/zelk/core/sources.list',
    'package/zelk/build/deps/libdeflate/lib/deflate_decompress.c',
    'package/node_modules/node-addon-api/napi.h', 'package/LICENSE', 'package/README.md']) {
    assert.ok(files.includes(f), `the tarball has ${f}`);
  }
  assert.ok(!files.some((f) => f.startsWith('package/build/')), 'no build output in it');

  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), '{"name": "app", "private": true}\n');
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', tgz],
    { cwd: app, env, stdio: ['ignore', 'ignore', 'inherit'] });
  const run = (file, code) => {
    fs.writeFileSync(path.join(app, file), code);
    return execFileSync(process.execPath, [file], { cwd: app, encoding: 'utf8' });
  };
  assert.equal(run('check.js', `const z = require('zelkimport');
    process.stdout.write(z.decode('4B64486248660000049A0127') + ' ' + z.version + ' ' +
      z.decode(z.encode('Grüße, 世界 😀')));`), `abc ${version} Grüße, 世界 😀`);
  assert.equal(run('check.mjs', `import { decode, ZelkDecodeError } from 'zelkimport';
    try { decode('zz'); } catch (e) { process.stdout.write(String(e instanceof ZelkDecodeError)); }`),
    'true');
  const addon = path.join(app, 'node_modules', 'zelkimport', 'build', 'Release', 'zelkimport.node');
  const needed = execFileSync('readelf', ['-d', addon], { encoding: 'utf8' });
  assert.doesNotMatch(needed, /libz\.so/, 'zlib is linked in');
  fs.rmSync(tmp, { recursive: true });
});
