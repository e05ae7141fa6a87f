'use strict';
// The process's memory over a million calls stays flat: every block the
// library hands over is given back, on success and on failure alike. Resident
// memory after a warm-up is held to a generous bound (the heap's own
// growth, not a leak of a few bytes a call, which would be tens of MB).
const assert = require('assert/strict');
const { test } = require('node:test');
const { zelkimport, mixedValues } = require('./support');

const { decode, decodeManySync, encode, explain } = zelkimport;

function rssMiB() {
  return process.memoryUsage.rss() / (1 << 20);
}

test('memory stays flat over a million calls', () => {
  const values = mixedValues(2000, 9).map((v) => v.toString());
  let failed = 0;
  const round = (calls) => {
    for (let i = 0; i < calls; i++) {
      const v = values[i % values.length];
      try {
        decode(v);
      } catch (e) {
        failed++;
      }
    }
    explain(values[0]);
    encode(values[1]);
    decodeManySync(values.slice(0, 200), { errors: 'null', jobs: 2 });
  };
  round(200000);
  const before = rssMiB();
  for (let r = 0; r < 5; r++) round(200000);
  const growth = rssMiB() - before;
  assert.ok(failed > 10000, 'failures took their road too');
  assert.ok(growth < 64, `resident memory grew by ${growth.toFixed(1)} MiB over a million calls`);
});
