// Compiled, not run, by types.test.js: index.d.ts must accept what the
// README shows and refuse what the API refuses.
import zelkimport, {
  decode, decodeMany, decodeManySync, encode, explain, createDecodeStream, ZelkDecodeError,
  version, type Explanation, type DecodedLine, type DecodeManyOptions,
} from 'zelkimport';

const text: string = decode('4B64486248660000049A0127');
const fromBuffer: string = decode(Buffer.from('4B64486248660000049A0127'));
const all: Promise<string[]> = decodeMany(['a', Buffer.from('b')], { jobs: 2 });
const some: Promise<(string | null)[]> = decodeMany(new Set(['a']), { errors: 'null' });
const sync: (string | null)[] = decodeManySync(['a'], { errors: 'null' });
const packed: string = encode('abc', { level: 9 });
const e: Explanation = explain('zz');
const reason: string | null = e.reason;
const stream = createDecodeStream({ objectMode: true, errors: 'null' });
stream.on('data', (line: DecodedLine) => line.text?.length);
const v: string = version + zelkimport.version;
try {
  decode('zz');
} catch (err) {
  if (err instanceof ZelkDecodeError) {
    const r: string = err.reason;
    const c: string = err.code;
    const i: number | undefined = err.index;
    void [r, c, i];
  }
}
// The exported option types are accepted by the functions they are for.
const o: DecodeManyOptions = { jobs: 2 };
const mode: 'throw' | 'null' = Math.random() < 2 ? 'null' : 'throw';
const typed: Promise<(string | null)[]> = decodeMany(['x'], o);
const moded: (string | null)[] = decodeManySync(['x'], { errors: mode });
const made: ZelkDecodeError = new ZelkDecodeError('value 0: checksum mismatch', 'checksum mismatch', 0);
// @ts-expect-error a ZelkDecodeError is made with its message and reason
new ZelkDecodeError();
void [typed, moded, made];
// @ts-expect-error a number is no packed text
decode(42);
// @ts-expect-error errors is 'throw' or 'null'
decodeManySync(['a'], { errors: 'none' });
// @ts-expect-error with errors 'null' a text may be null
const strict: string[] = decodeManySync(['a'], { errors: 'null' });
// @ts-expect-error encode takes a string only
encode(Buffer.from('abc'));
void [text, fromBuffer, all, some, sync, packed, reason, v, strict];
