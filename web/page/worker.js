// worker.js - a file decoded off the page's thread: read a piece at a time
// (Blob.slice), each piece's records decoded by the module, the output and
// the report kept as Blob parts, so the worker holds a piece and its output,
// never the file. The page gets the counts, the first notes for its table
// and what was said of the file as a whole.
import { RecordDecoder } from './page.mjs';

const kPiece = 4 << 20;
const kShown = 300; // the report's first lines, shown as the page's table
const kMessages = 20;

postMessage({ kind: 'ready' });

// How many of the report's lines say `words` (a member and its value).
function countOf(text, words) {
  let n = 0;
  for (let at = text.indexOf(words); at >= 0; at = text.indexOf(words, at + words.length)) n++;
  return n;
}

onmessage = async ({ data: { file, form, column, columnName, field, header } }) => {
  let decoder = null;
  try {
    decoder = new RecordDecoder({ form, column, columnName, field, header, shown: kShown });
    const parts = [];
    const reportParts = [];
    const rows = [];
    const messages = [];
    const utf8 = new TextDecoder();
    let values = 0;
    let failed = 0;
    let notes = 0;
    let warned = 0;
    let notObjects = 0;
    let at = 0;
    do {
      const end = Math.min(at + kPiece, file.size);
      const piece = new Uint8Array(await file.slice(at, end).arrayBuffer());
      const r = decoder.push(piece, end === file.size);
      parts.push(new Blob([r.bytes]));
      values += r.values;
      failed += r.failed;
      if (r.report.length > 0) {
        reportParts.push(new Blob([r.report]));
        const text = utf8.decode(r.report);
        const lines = text.split('\n');
        lines.pop();
        r.words.forEach((words, i) => rows.push({ note: JSON.parse(lines[i]), words }));
        notes += lines.length;
        warned += countOf(text, '"verdict":"warning"');
        notObjects += countOf(text, '"reason":"not a JSON object"');
      }
      messages.push(...r.messages.slice(0, kMessages - messages.length));
      at = end;
      postMessage({ kind: 'progress', done: at, total: file.size, values, failed });
    } while (at < file.size);
    const type = form === 'jsonl' ? 'application/x-ndjson' : form === 'tsv'
      ? 'text/tab-separated-values' : 'text/csv';
    postMessage({
      kind: 'done',
      blob: new Blob(parts, { type }),
      report: new Blob(reportParts, { type: 'application/x-ndjson' }),
      values, failed, notes, warned, notObjects, rows, messages,
    });
  } catch (e) {
    postMessage({ kind: 'error', message: String(e && e.message ? e.message : e) });
  } finally {
    if (decoder !== null) decoder.close();
  }
};
