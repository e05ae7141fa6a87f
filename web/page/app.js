// app.js - the decode page: a pasted value read at once (its text, or why
// it has none), and a file's column decoded in the worker (worker.js), in
// pieces, to a file to download. Everything runs here, in the module.
import { decode, explain, explainText, csvFields, version, ZelkDecodeError } from './zelkimport.mjs';

const $ = (id) => document.getElementById(id);
$('version').textContent = version;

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

function showValue() {
  const packed = $('packed').value;
  const verdict = $('verdict');
  $('text').textContent = '';
  $('explanation').replaceChildren();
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
    showExplanation(explain(packed));
  }
}
$('packed').addEventListener('input', showValue);

// ---- a file ----

let file = null;
const kSample = 64 * 1024; // enough of the file's start to name its columns

function formOf(name) {
  if (/\.(tsv|tab)$/i.test(name)) return 'tsv';
  if (/\.(jsonl|ndjson|json)$/i.test(name)) return 'jsonl';
  return 'csv';
}

// The file's first records, as bytes, a byte-order mark left out.
async function firstLines(count) {
  let bytes = new Uint8Array(await file.slice(0, kSample).arrayBuffer());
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

const looksPacked = (s) => /^[0-9A-Fa-f]{8,}$/.test(s.trim());

async function showChoices() {
  const form = $('form').value;
  const csv = form !== 'jsonl';
  $('header-choice').hidden = !csv;
  $('column-choice').hidden = !csv;
  $('field-choice').hidden = csv;
  const [first, second] = await firstLines(2);
  if (first === undefined) return;
  if (csv) {
    const separator = form === 'tsv' ? '\t' : ',';
    const names = csvFields(first, separator);
    const values = second ? csvFields(second, separator) : [];
    const header = $('header').checked;
    const column = $('column');
    column.replaceChildren();
    names.forEach((name, i) => {
      const label = header ? `${i + 1}: ${name}` : `${i + 1}`;
      column.append(new Option(label, String(i)));
    });
    const guess = (header ? values : names).findIndex(looksPacked);
    if (guess >= 0) column.value = String(guess);
  } else {
    let record = {};
    try {
      record = JSON.parse(new TextDecoder().decode(first));
    } catch {
      // Not an object: the field is typed by hand.
    }
    const keys = record !== null && typeof record === 'object' ? Object.keys(record) : [];
    $('fields').replaceChildren(...keys.map((k) => new Option(k)));
    const guess = keys.find((k) => typeof record[k] === 'string' && looksPacked(record[k]));
    $('field').value = guess !== undefined ? guess : keys[0] || '';
  }
}

function choose(chosen) {
  if (!chosen) return;
  file = chosen;
  $('file-name').textContent = `${file.name} (${file.size.toLocaleString('en')} bytes)`;
  $('form').value = formOf(file.name);
  $('choices').hidden = false;
  $('download').hidden = true;
  $('counts').textContent = '';
  showChoices();
}

$('pick').addEventListener('change', (e) => choose(e.target.files[0]));
$('form').addEventListener('change', showChoices);
$('header').addEventListener('change', showChoices);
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

// The worker is started with the page, so that its scripts are here
// before anything is chosen: from then on the page asks for nothing.
const worker = new Worker('worker.js', { type: 'module' });
let downloadUrl = null;

function decodedName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)}.decoded${name.slice(dot)}` : `${name}.decoded`;
}

function counts(m) {
  return `${m.values.toLocaleString('en')} values, ${m.failed.toLocaleString('en')} failed`;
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
    $('counts').textContent = `Done: ${counts(m)}.`;
    if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
    downloadUrl = URL.createObjectURL(m.blob);
    const link = $('download');
    link.href = downloadUrl;
    link.download = decodedName(file.name);
    link.hidden = false;
    $('start').disabled = false;
  } else if (m.kind === 'error') {
    $('counts').textContent = `Stopped: ${m.message}`;
    $('start').disabled = false;
  }
});

$('start').addEventListener('click', () => {
  if (file === null) return;
  $('start').disabled = true;
  $('download').hidden = true;
  $('progress').hidden = false;
  $('progress').value = 0;
  worker.postMessage({
    file,
    form: $('form').value,
    column: Number($('column').value || 0),
    field: $('field').value,
    header: $('header').checked,
  });
});
