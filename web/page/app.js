// app.js - the decode page: a pasted value read at once (its text, or why
// it has none and what inflated before its fault), and a file's column
// decoded in the worker (worker.js), in pieces, to a file to download, with
// what the run noted: the values that failed or left something out, and
// what concerns the file as a whole. Everything runs here, in the module.
import { decode, explain, version, ZelkDecodeError } from './zelkimport.mjs';
import { explainText, csvFields, salvage, RecordDecoder } from './page.mjs';

const $ = (id) => document.getElementById(id);
$('version').textContent = version;
const plural = (n, one, many = `${one}s`) => `${n.toLocaleString('en')} ${n === 1 ? one : many}`;

// ---- one value ----

function showExplanation(fields) {
  const list = $('explanation');
  list.replaceChildren();
  for (const [key, value] of Object.entries(fields)) {
    if (value === null || (Array.isArray(value) && value.length === 0)) continue;
    const dt = document.createElement('dt');
    dt.textContent = key;
    const dd = document.createElement('dd');
    dd.textContent = typeof value === 'object' ? JSON.stringify(value) : String(value);
    list.append(dt, dd);
  }
}

// What a failing value gives before its fault, marked as a part only.
function showSalvage(packed) {
  const kept = salvage(packed);
  $('salvage').hidden = kept === null;
  if (kept === null) return;
  $('salvaged').textContent = kept;
  $('salvage-note').textContent = kept === ''
    ? 'Nothing inflated before the fault.'
    : `The first ${plural(kept.length, 'text unit')}, up to where the fault starts; ` +
      'what came after it is lost.';
}

function showValue() {
  const packed = $('packed').value;
  const verdict = $('verdict');
  $('text').textContent = '';
  $('explanation').replaceChildren();
  $('salvage').hidden = true;
  verdict.className = '';
  verdict.textContent = '';
  if (packed === '') return;
  try {
    $('text').textContent = decode(packed);
    const fields = explain(packed);
    verdict.className = fields.verdict;
    verdict.textContent = explainText(packed);
  } catch (e) {
    if (!(e instanceof ZelkDecodeError)) throw e;
    verdict.className = 'failed';
    verdict.textContent = explainText(packed);
    showSalvage(packed);
    showExplanation(explain(packed));
  }
}
$('packed').addEventListener('input', showValue);

// ---- a file: its form and its column, from a sample of its start ----

let file = null;
let sample = null; // { bytes, whole }: the file's start, and whether that is all of it
let choice = null; // what the sample says of each column or field
const kSample = 64 * 1024;

function formOf(name) {
  if (/\.(tsv|tab)$/i.test(name)) return 'tsv';
  if (/\.(jsonl|ndjson|json)$/i.test(name)) return 'jsonl';
  return 'csv';
}

// The sample's first records split at line ends, a byte-order mark left out.
function firstLines(count) {
  let bytes = sample.bytes;
  if (bytes[0] === 0xEF && bytes[1] === 0xBB && bytes[2] === 0xBF) bytes = bytes.subarray(3);
  const lines = [];
  let from = 0;
  while (lines.length < count && from < bytes.length) {
    let to = bytes.indexOf(10, from);
    if (to < 0) to = bytes.length;
    lines.push(bytes.subarray(from, to));
    from = to + 1;
  }
  return lines;
}

function jsonObject(bytes) {
  try {
    const v = JSON.parse(new TextDecoder().decode(bytes));
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

const formNames = { csv: 'CSV', tsv: 'TSV', jsonl: 'JSON Lines' };

// Why the file's start does not read as the chosen form, and the form it
// reads as; null when it reads as the chosen one.
function formMismatch(form, first) {
  // UTF-16 (a spreadsheet's "Unicode text"), or not text at all: every
  // record would fail, whatever the form.
  const b = sample.bytes;
  if ((b[0] === 0xFF && b[1] === 0xFE) || (b[0] === 0xFE && b[1] === 0xFF) || b.includes(0)) {
    return {
      text: 'This file is not UTF-8 text: it holds zero bytes, as UTF-16 ("Unicode text") ' +
        'does. Save it as UTF-8 and pick it again.',
      other: null,
    };
  }
  const nonBlank = first.filter((l) => new TextDecoder().decode(l).trim() !== '');
  if (nonBlank.length === 0) return null;
  if (form === 'jsonl') {
    if (nonBlank.slice(0, 5).some((l) => jsonObject(l) !== null)) return null;
    const other = csvFields(nonBlank[0], '\t').length > 1 ? 'tsv' : 'csv';
    return {
      text: 'This file is not JSON Lines: its first records are not JSON objects. ' +
        `Is it ${formNames[other]}?`,
      other,
    };
  }
  if (jsonObject(nonBlank[0]) !== null) {
    return {
      text: `This file is not ${formNames[form]}: its first record is a JSON object. ` +
        'Is it JSON Lines?',
      other: 'jsonl',
    };
  }
  const own = csvFields(nonBlank[0], form === 'tsv' ? '\t' : ',').length;
  const other = form === 'tsv' ? 'csv' : 'tsv';
  const fields = csvFields(nonBlank[0], form === 'tsv' ? ',' : '\t').length;
  if (own !== 1 || fields < 2) return null;
  return {
    text: `This file does not read as ${formNames[form]}: its first record is one field, ` +
      `but ${fields} fields as ${formNames[other]}. Is it ${formNames[other]}?`,
    other,
  };
}

// Each candidate's values in the sample decoded as the file would be:
// how many were tried, how many decoded.
function trySample(options) {
  const d = new RecordDecoder(options);
  try {
    const r = d.push(sample.bytes, sample.whole);
    return { values: r.values, decoded: r.values - r.failed, messages: r.messages };
  } finally {
    d.close();
  }
}

const kMostTried = 200; // columns tried in the sample; beyond them, none is guessed

// The candidates (columns, or fields), their share in the sample, and the
// one whose values most often decode.
function sampleChoices(form, header) {
  const first = firstLines(50);
  if (first.length === 0) return null;
  let candidates;
  if (form === 'jsonl') {
    const keys = [];
    for (const line of first) {
      const record = jsonObject(line);
      if (record === null) continue;
      for (const k of Object.keys(record)) if (!keys.includes(k)) keys.push(k);
    }
    candidates = keys.map((k) => ({ label: k, options: { form, field: k } }));
  } else {
    const separator = form === 'tsv' ? '\t' : ',';
    const names = csvFields(first[0], separator);
    const counted = new Map();
    for (const n of names) counted.set(n, (counted.get(n) || 0) + 1);
    candidates = names.map((name, i) => ({
      label: header ? `${i + 1}: ${name}` : `${i + 1}`,
      // The report names a column as the tool is told it: by its name, or
      // by number where the name is not one column's alone.
      options: {
        form, column: i, header,
        columnName: header && counted.get(name) === 1 ? name : String(i + 1),
      },
    }));
  }
  for (const [i, c] of candidates.entries()) {
    c.share = i < kMostTried ? trySample(c.options) : null;
  }
  let best = -1;
  candidates.forEach((c, i) => {
    if (c.share !== null && c.share.decoded > 0 &&
        (best < 0 || c.share.decoded > candidates[best].share.decoded)) best = i;
  });
  // What the first candidate's run said of the file holds for them all.
  const said = candidates.length > 0 && candidates[0].share !== null
    ? candidates[0].share.messages : [];
  return { form, candidates, best, mismatch: formMismatch(form, first), said };
}

const percent = (part, whole) => `${Math.round((100 * part) / whole)} %`;

function showShare() {
  const note = $('column-note');
  note.className = '';
  note.textContent = '';
  if (choice === null) return;
  const csv = choice.form !== 'jsonl';
  const c = csv ? choice.candidates[Number($('column').value)]
    : choice.candidates.find((k) => k.label === $('field').value);
  const what = csv ? 'column' : 'field';
  if (c === undefined || c.share === null) return;
  const { values, decoded } = c.share;
  if (values === 0) {
    note.textContent = `The file's first records have no values in this ${what}.`;
    return;
  }
  const chosen = choice.best >= 0 && c === choice.candidates[choice.best];
  const guessed = chosen ? `Chosen as the ${what} whose values most often decode: ` : '';
  note.textContent = `${guessed}${decoded.toLocaleString('en')} of ` +
    `${plural(values, 'value')} in the first records decode (${percent(decoded, values)}).`;
  if (decoded * 2 < values) {
    note.className = 'warning';
    note.textContent += choice.best < 0
      ? ` No ${what} of the first records decodes: is this a file of packed text?`
      : ` Most fail: is it the right ${what}?`;
  }
}

async function showChoices() {
  const form = $('form').value;
  const csv = form !== 'jsonl';
  $('header-choice').hidden = !csv;
  $('column-choice').hidden = !csv;
  $('field-choice').hidden = csv;
  choice = sampleChoices(form, $('header').checked);
  const note = $('form-note');
  const mismatch = choice !== null ? choice.mismatch : null;
  $('form-note-text').textContent = mismatch !== null ? mismatch.text : '';
  $('switch-form').hidden = mismatch === null || mismatch.other === null;
  if (mismatch !== null && mismatch.other !== null) {
    $('switch-form').textContent = `Read it as ${formNames[mismatch.other]}`;
    $('switch-form').dataset.form = mismatch.other;
  }
  const said = choice !== null ? choice.said : [];
  $('sample-messages').replaceChildren(...said.map(item));
  note.hidden = mismatch === null && said.length === 0;
  if (choice === null) return;
  const guess = choice.best >= 0 ? choice.best : 0;
  if (csv) {
    const column = $('column');
    column.replaceChildren(...choice.candidates.map((c, i) => new Option(c.label, String(i))));
    column.value = String(guess);
  } else {
    $('fields').replaceChildren(...choice.candidates.map((c) => new Option(c.label)));
    $('field').value = choice.candidates.length > 0 ? choice.candidates[guess].label : '';
  }
  showShare();
}

function clearResult() {
  $('progress').hidden = true;
  $('download').hidden = true;
  $('report-download').hidden = true;
  $('report').hidden = true;
  $('counts').textContent = '';
  $('left-out').textContent = '';
  $('file-messages').replaceChildren();
}

async function choose(chosen) {
  if (!chosen) return;
  file = chosen;
  $('file-name').textContent = `${file.name} (${plural(file.size, 'byte')})`;
  $('form').value = formOf(file.name);
  $('choices').hidden = false;
  $('column-note').textContent = '';
  $('form-note').hidden = true;
  clearResult();
  sample = {
    bytes: new Uint8Array(await file.slice(0, kSample).arrayBuffer()),
    whole: file.size <= kSample,
  };
  showChoices();
}

$('pick').addEventListener('change', (e) => choose(e.target.files[0]));
$('switch-form').addEventListener('click', (e) => {
  $('form').value = e.target.dataset.form;
  showChoices();
  $('form').focus();
});
$('form').addEventListener('change', showChoices);
$('header').addEventListener('change', showChoices);
$('column').addEventListener('change', showShare);
$('field').addEventListener('input', showShare);
const drop = $('drop');
drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  choose(e.dataTransfer.files[0]);
});

// ---- a file: decoded in the worker ----

// The worker is started with the page, so that its scripts are here
// before anything is chosen: from then on the page asks for nothing.
const worker = new Worker('worker.js', { type: 'module' });
const downloads = [];
let running = null; // what the run at hand was asked

function decodedName(name, part) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)}.${part}${name.slice(dot)}` : `${name}.${part}`;
}

function reportName(name) {
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}.report.jsonl`;
}

function counts(m) {
  return `${m.values.toLocaleString('en')} values, ${m.failed.toLocaleString('en')} failed`;
}

function offer(link, blob, name) {
  const url = URL.createObjectURL(blob);
  downloads.push(url);
  link.href = url;
  link.download = name;
  link.hidden = false;
}

function item(text) {
  const li = document.createElement('li');
  li.textContent = text;
  return li;
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.append(td);
}

function showReport(m) {
  const what = running.form === 'jsonl' ? 'Field' : 'Column';
  $('where-heading').textContent = what;
  const body = $('report').tBodies[0];
  body.replaceChildren();
  for (const { note, words } of m.rows) {
    const row = document.createElement('tr');
    row.className = `verdict-${note.verdict}`;
    cell(row, note.record.toLocaleString('en'));
    cell(row, note[what.toLowerCase()]);
    cell(row, note.verdict);
    cell(row, note.reason !== null ? note.reason : note.warnings.map((w) => w.reason).join('; '));
    cell(row, words);
    body.append(row);
  }
  $('report-caption').textContent = m.notes > m.rows.length
    ? `The first ${m.rows.length.toLocaleString('en')} of ${plural(m.notes, 'value')} ` +
      'that failed or left something out; the report has them all.'
    : `The ${plural(m.notes, 'value')} that failed or left something out.`;
  $('report').hidden = m.notes === 0;
  if (m.notes > 0) {
    offer($('report-download'), m.report, reportName(running.file.name));
    $('report-download').textContent =
      `Download the report (JSON Lines, ${plural(m.notes, 'line')})`;
  }
}

// What concerns the file as a whole, said before it is downloaded.
function fileMessages(m) {
  const said = [...m.messages];
  const what = running.form === 'jsonl' ? 'field' : 'column';
  if (running.form === 'jsonl' && m.values > 0 && m.notObjects * 2 > m.values) {
    said.push(`${m.notObjects.toLocaleString('en')} of ${plural(m.values, 'record')} are not ` +
      'JSON objects: this file is not JSON Lines.');
  } else if (m.values > 0 && m.failed * 2 > m.values) {
    said.push(`${m.failed.toLocaleString('en')} of ${plural(m.values, 'value')} in this ` +
      `${what} failed: is it the right ${what}?`);
  }
  $('file-messages').replaceChildren(...said.map(item));
}

worker.addEventListener('message', ({ data: m }) => {
  const progress = $('progress');
  if (m.kind === 'ready') {
    document.documentElement.dataset.ready = 'true';
  } else if (m.kind === 'progress') {
    progress.max = m.total || 1;
    progress.value = m.done;
    $('counts').textContent = counts(m);
  } else if (m.kind === 'done') {
    progress.value = progress.max;
    fileMessages(m);
    $('left-out').textContent = m.warned > 0
      ? `${plural(m.warned, 'value')} left something out: the report says what.` : '';
    $('counts').textContent = `Done: ${counts(m)}.`;
    $('counts').removeAttribute('aria-busy');
    while (downloads.length > 0) URL.revokeObjectURL(downloads.pop());
    offer($('download'), m.blob, decodedName(running.file.name, 'decoded'));
    showReport(m);
    running = null;
    $('start').removeAttribute('aria-disabled');
  } else if (m.kind === 'error') {
    $('counts').textContent = `Stopped: ${m.message}`;
    $('counts').removeAttribute('aria-busy');
    running = null;
    $('start').removeAttribute('aria-disabled');
  }
});

$('start').addEventListener('click', () => {
  if (file === null || running !== null) return;
  clearResult();
  // Not disabled, which would take the keyboard's focus away from it.
  $('start').setAttribute('aria-disabled', 'true');
  $('progress').hidden = false;
  $('progress').value = 0;
  // The counts are announced once, when the run is done.
  $('counts').setAttribute('aria-busy', 'true');
  const column = Number($('column').value || 0);
  const c = choice !== null && choice.form !== 'jsonl' ? choice.candidates[column] : null;
  running = {
    file,
    form: $('form').value,
    column,
    columnName: c ? c.options.columnName : String(column + 1),
    field: $('field').value,
    header: $('header').checked,
  };
  worker.postMessage(running);
});
