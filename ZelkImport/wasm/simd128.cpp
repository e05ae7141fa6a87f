/*
 * simd128.cpp - the WebAssembly table: the kernels of vector_kernels.h in
 * simd128, for a module built with it (-msimd128). The host's length takes
 * the plain loop: a WebAssembly text is the module's own, copied in whole.
 */
#include "kernels.h"

#if defined(ZELK_KERNELS_SIMD128)

#include "wasm/vector_ops.h"
#include "vector_kernels.h"

extern const Kernels kKernelsSimd128 = {
    "simd128", UnitLengthPlain, FirstZeroUnit<V128>, DigitRun<V128>, BlockChars<V128>(),
    Adler32ShortPlain,
};

#endif
