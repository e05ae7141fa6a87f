// The ES module entry: the same objects as the CommonJS one (index.js), so
// an error thrown through either is an instance of the one ZelkDecodeError.
import zelkimport from './index.js';

export const {
  decode, decodeMany, decodeManySync, encode, explain, createDecodeStream, ZelkDecodeError,
  version,
} = zelkimport;
export default zelkimport;
