// worker.js - a file decoded off the page's thread: read a piece at a time
// (Blob.slice), each piece's records decoded by the module, the output kept
// as Blob parts, so the worker holds a piece and its output, never the file.
import { RecordDecoder } from './zelkimport.mjs';

const kPiece = 4 << 20;

postMessage({ kind: 'ready' });

onmessage = async ({ data: { file, form, column, field, header } }) => {
  let decoder = null;
  try {
    decoder = new RecordDecoder({ form, column, field, header });
    const parts = [];
    let values = 0;
    let failed = 0;
    let at = 0;
    do {
      const end = Math.min(at + kPiece, file.size);
      const piece = new Uint8Array(await file.slice(at, end).arrayBuffer());
      const r = decoder.push(piece, end === file.size);
      parts.push(new Blob([r.bytes]));
      values += r.values;
      failed += r.failed;
      at = end;
      postMessage({ kind: 'progress', done: at, total: file.size, values, failed });
    } while (at < file.size);
    const type = form === 'jsonl' ? 'application/x-ndjson' : form === 'tsv'
      ? 'text/tab-separated-values' : 'text/csv';
    postMessage({ kind: 'done', blob: new Blob(parts, { type }), values, failed });
  } catch (e) {
    postMessage({ kind: 'error', message: String(e && e.message ? e.message : e) });
  } finally {
    if (decoder !== null) decoder.close();
  }
};
