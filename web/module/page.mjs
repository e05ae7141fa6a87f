// page.mjs - what the decode page asks of the module beyond the package's
// functions: a value's explanation as words and its salvaged text, a CSV
// record's fields, and a file decoded a piece at a time with its notes. Kept
// apart from zelkimport.mjs, so the package's download stays its own size.
import { forPage } from './zelkimport.mjs';
import common from './zelk_common.mjs';

const {
  w, reserve, result, unitsToString, putUnits, explained, heap,
} = forPage;
const { typeError } = common;
const utf8 = new TextDecoder();
const encoder = new TextEncoder();

/** The explanation as one line for people, the words of `zelkimport
 * explain` ("not a valid packed text (checksum mismatch): the stream is
 * whole, but ..."). */
export function explainText(packed) {
  return explained(packed, 'explainText', 1);
}

/** For a packed text that fails, the text that inflated before its fault
 * (what `zelkimport decode --salvage` writes); null when it decodes, or
 * when its fault leaves nothing to recover. */
export function salvage(packed) {
  if (typeof packed !== 'string') throw typeError('salvage: expected a string');
  // U+0000 is refused before the library sees the value.
  if (packed.includes('\0') || w.zelk_salvage_units(putUnits(packed), packed.length) === 0) {
    return null;
  }
  const r = result();
  return unitsToString(r.data, r.length);
}

/** A CSV or TSV record's fields (the header's names). */
export function csvFields(record, separator = ',') {
  const at = reserve(record.length + 1);
  heap().set(record, at);
  w.zelk_csv_fields(at, record.length, separator.charCodeAt(0));
  const r = result();
  const names = utf8.decode(heap().subarray(r.data, r.data + r.length)).split('\0');
  names.pop();
  return names;
}

// UTF-8 lines, each ended by LF, as a list.
function lines(bytes) {
  const list = utf8.decode(bytes).split('\n');
  list.pop();
  return list;
}

/** A CSV, TSV or JSON Lines file decoded a piece at a time, by the
 * command-line host's rules: push() each piece, the last with last = true;
 * each returns the decoded bytes of the records it completed (a copy), the
 * count of values tried and failed in them, and their notes: the lines
 * `zelkimport decode --report` writes for them (bytes), the explanation's
 * words for each of the first `shown` notes of the file, and what is said
 * of the file as a whole (a quote that never closes), a line each.
 * `columnName` names the column in the report as a user names it to the
 * tool (its header's name, or its number). */
export class RecordDecoder {
  constructor({
    form = 'csv', column = 0, columnName = String(column + 1), field = '', header = false,
    shown = 0,
  } = {}) {
    const name = encoder.encode(form === 'jsonl' ? field : columnName);
    const at = reserve(name.length + 1);
    heap().set(name, at);
    this.handle = w.zelk_records_open(form === 'jsonl' ? 1 : 0, form === 'tsv' ? 9 : 44,
      column, at, name.length, header ? 1 : 0, shown);
    if (this.handle === 0) throw new RangeError('zelkimport: out of memory');
  }

  push(bytes, last = false) {
    const at = reserve(bytes.length + 1);
    heap().set(bytes, at);
    w.zelk_records_feed(this.handle, at, bytes.length, last ? 1 : 0);
    const r = result();
    const piece = {
      bytes: heap().slice(r.data, r.data + r.length), values: r.values, failed: r.failed,
    };
    piece.report = this.notes(0).slice();
    piece.words = lines(this.notes(1));
    piece.messages = lines(this.notes(2));
    return piece;
  }

  notes(which) {
    w.zelk_records_notes(this.handle, which);
    const r = result();
    return heap().subarray(r.data, r.data + r.length);
  }

  close() {
    w.zelk_records_close(this.handle);
    this.handle = 0;
  }
}
