'use strict';
// DuckDB from Node (@duckdb/node-api, which carries its engine): a scalar
// function zelk_decode over this package, applied to a column of a CSV that
// DuckDB's read_csv reads, equal to what zelkimport decode --csv makes of
// the same file (read back by DuckDB too). The recipe of docs/node.md.
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test } = require('node:test');
const { zelkimport, cliStatus, mixedValues } = require('./support');

test('zelk_decode in DuckDB equals zelkimport decode --csv', async () => {
  const { DuckDBInstance, DuckDBScalarFunction, VARCHAR } = require('@duckdb/node-api');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelk-duckdb-'));
  const input = path.join(dir, 'export.csv');
  const decoded = path.join(dir, 'decoded.csv');
  const values = mixedValues(5000, 21).map((v) => v.toString())
    .filter((v) => !v.includes('\0') && v !== '');
  fs.writeFileSync(input, 'id,payload,note\n' +
    values.map((v, i) => `${i + 1},${v},"row ${i}, quoted"`).join('\n') + '\n');
  cliStatus(['decode', '-q', '--csv', '--header', '--column', 'payload', '-i', input,
    '-o', decoded]);

  const instance = await DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  connection.registerScalarFunction(DuckDBScalarFunction.create({
    name: 'zelk_decode',
    returnType: VARCHAR,
    parameterTypes: [VARCHAR],
    mainFunction: (info, input, output) => {
      const column = input.getColumnVector(0);
      const packed = [];
      for (let row = 0; row < input.rowCount; row++) packed.push(column.getItem(row) ?? '');
      // A chunk at a time (2048 rows), null for a value that fails.
      const texts = zelkimport.decodeManySync(packed, { errors: 'null' });
      texts.forEach((text, row) => output.setItem(row, text));
      output.flush();
    },
  }));
  const read = (sql) => connection.runAndReadAll(sql).then((r) => r.getRows());
  const ours = await read(`SELECT id, zelk_decode(payload) FROM read_csv('${input}',
    header = true, all_varchar = true) ORDER BY id::INTEGER`);
  const theirs = await read(`SELECT id, payload FROM read_csv('${decoded}', header = true,
    all_varchar = true, quote = '"', escape = '"') ORDER BY id::INTEGER`);
  assert.equal(ours.length, values.length);
  assert.ok(ours.some(([, t]) => t === null) && ours.some(([, t]) => t && t.length > 300));
  assert.deepEqual(ours, theirs);
  connection.closeSync();
  instance.closeSync();
  fs.rmSync(dir, { recursive: true });
});
