'use strict';
// index.d.ts, held by TypeScript's compiler (strict) to a file that uses the
// API as the README does and marks what must not compile.
const assert = require('assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test } = require('node:test');
const { PACKAGE } = require('./support');

test('index.d.ts types the API', () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-types-'));
  // The package under test as node_modules/zelkimport, its types with it.
  fs.mkdirSync(path.join(tmp, 'node_modules'));
  fs.symlinkSync(PACKAGE, path.join(tmp, 'node_modules', 'zelkimport'));
  fs.symlinkSync(path.join(__dirname, '..', 'node_modules', '@types'),
    path.join(tmp, 'node_modules', '@types'));
  fs.copyFileSync(path.join(__dirname, 'types.test.ts'), path.join(tmp, 'check.ts'));
  const tsc = path.join(__dirname, '..', 'node_modules', 'typescript', 'bin', 'tsc');
  let out = '';
  try {
    execFileSync(process.execPath, [tsc, '--strict', '--noEmit', '--esModuleInterop',
      '--module', 'nodenext', '--moduleResolution', 'nodenext', '--types', 'node',
      'check.ts'], { cwd: tmp, encoding: 'utf8' });
  } catch (e) {
    out = e.stdout + e.stderr;
  }
  fs.rmSync(tmp, { recursive: true });
  assert.equal(out, '', 'tsc found nothing to say');
});
