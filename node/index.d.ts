// Types of the zelkimport package (index.js, index.mjs).

/** A packed text: a string, or a Buffer (any Uint8Array) of ASCII digits. */
export type Packed = string | Uint8Array;

/** A value is not a valid packed text. */
export declare class ZelkDecodeError extends Error {
  /** As the package makes them: the message, the reason's name, and from a
   *  batch the value's position. */
  constructor(message: string, reason: string, index?: number);
  readonly name: 'ZelkDecodeError';
  /** Why, by the name every ZelkImport front end gives: 'empty',
   *  'damaged stream', 'checksum mismatch', 'cut short', 'past the capacity',
   *  'over the size limit', 'holds U+0000', 'bytes that are not ASCII'. */
  readonly reason: string;
  /** 'ERR_ZELK_' and the reason's code from the core's table
   *  ('ERR_ZELK_CHECKSUM_MISMATCH'); the same in every release. */
  readonly code: string;
  /** From decodeMany and decodeManySync: the value's position. */
  readonly index?: number;
  /** From a decode stream: the value's line, from 1. */
  readonly line?: number;
}

export interface DecodeManyOptions {
  /** Threads to decode on (default: the processors this process may use). */
  jobs?: number;
  /** 'throw' (default): fail with the first failure in input order;
   *  'null': null in its place. */
  errors?: 'throw' | 'null';
}

export interface EncodeOptions {
  /** zlib's level, 0 to 9 (default 6). */
  level?: number;
}

export interface DecodeStreamOptions extends DecodeManyOptions {
  /** Push a DecodedLine a value rather than UTF-8 lines. */
  objectMode?: boolean;
}

/** What a decode stream in object mode pushes. */
export interface DecodedLine {
  /** The value's line, from 1. */
  line: number;
  /** Its text, or null for a failure (with errors: 'null'). */
  text: string | null;
}

/** What a value is, the fields of `zelkimport explain --json`. */
export interface Explanation {
  verdict: 'valid' | 'warning' | 'failed';
  reason: string | null;
  detail: string | null;
  packed_units: number | null;
  packed_bytes: number | null;
  capacity: number | null;
  inflated_bytes: number | null;
  stream_bytes: number | null;
  text_units: number | null;
  ratio: number | null;
  read_bytes: number | null;
  at_byte: number | null;
  at_unit: number | null;
  excess_bytes: number | null;
  excess_at_least: boolean | null;
  salvage_units: number | null;
  special_pairs: number | null;
  pair_rule: string | null;
  pair_at_unit: number | null;
  pair_units: number[] | null;
  warnings: Array<{ reason: string; bytes?: number; at_byte?: number; units?: number;
                    at_unit?: number; byte?: number }>;
}

/** The text of one packed text; throws ZelkDecodeError, or TypeError for a
 *  value that is neither a string nor a Uint8Array. */
export declare function decode(packed: Packed): string;

/** Every value decoded off the event loop, the texts in input order. */
export declare function decodeMany(values: Iterable<Packed>,
                                   options?: DecodeManyOptions & { errors?: 'throw' }): Promise<string[]>;
export declare function decodeMany(values: Iterable<Packed>,
                                   options: DecodeManyOptions & { errors: 'null' }): Promise<(string | null)[]>;
/** With options whose errors is not known until run time. */
export declare function decodeMany(values: Iterable<Packed>,
                                   options?: DecodeManyOptions): Promise<(string | null)[]>;

/** decodeMany, blocking the calling thread until it is done. */
export declare function decodeManySync(values: Iterable<Packed>,
                                       options?: DecodeManyOptions & { errors?: 'throw' }): string[];
export declare function decodeManySync(values: Iterable<Packed>,
                                       options: DecodeManyOptions & { errors: 'null' }): (string | null)[];
export declare function decodeManySync(values: Iterable<Packed>,
                                       options?: DecodeManyOptions): (string | null)[];

/** The packed text of a string, exactly what `zelkimport encode` writes. */
export declare function encode(text: string, options?: EncodeOptions): string;

/** What a value is, or exactly why it fails. */
export declare function explain(packed: Packed): Explanation;

/** A Transform from newline-delimited packed texts to their texts. */
export declare function createDecodeStream(options?: DecodeStreamOptions): import('stream').Transform;

/** The library's version, as its header states it. */
export declare const version: string;

declare const zelkimport: {
  decode: typeof decode;
  decodeMany: typeof decodeMany;
  decodeManySync: typeof decodeManySync;
  encode: typeof encode;
  explain: typeof explain;
  createDecodeStream: typeof createDecodeStream;
  ZelkDecodeError: typeof ZelkDecodeError;
  version: string;
};
export default zelkimport;
