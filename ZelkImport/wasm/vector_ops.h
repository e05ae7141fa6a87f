/*
 * vector_ops.h - the kernels' vector operations (vector_kernels.h) in
 * WebAssembly's 128-bit simd, one for one with x86/vector_ops.h's V128.
 * An engine that lacks simd128 refuses the whole module, so nothing here
 * is chosen at run time.
 */
#ifndef ZELKIMPORT_WASM_VECTOR_OPS_H
#define ZELKIMPORT_WASM_VECTOR_OPS_H

#include <stddef.h>
#include <stdint.h>

#include <wasm_simd128.h>

#include "kernels.h"

#define ZELK_VECTOR_OP static inline __attribute__((always_inline))

struct V128 {
    using T = v128_t;
    static constexpr size_t kBytes = 16;
    ZELK_VECTOR_OP T Load(const void *p) { return wasm_v128_load(p); }
    ZELK_VECTOR_OP T Bytes(char c) { return wasm_i8x16_splat(c); }
    ZELK_VECTOR_OP T Words(short w) { return wasm_i16x8_splat(w); }
    ZELK_VECTOR_OP T Zero() { return wasm_i32x4_splat(0); }
    ZELK_VECTOR_OP T Or(T a, T b) { return wasm_v128_or(a, b); }
    ZELK_VECTOR_OP T And(T a, T b) { return wasm_v128_and(a, b); }
    ZELK_VECTOR_OP T Add8(T a, T b) { return wasm_i8x16_add(a, b); }
    ZELK_VECTOR_OP T Sub8(T a, T b) { return wasm_i8x16_sub(a, b); }
    ZELK_VECTOR_OP T MinU8(T a, T b) { return wasm_u8x16_min(a, b); }
    ZELK_VECTOR_OP T Equal8(T a, T b) { return wasm_i8x16_eq(a, b); }
    ZELK_VECTOR_OP T Equal16(T a, T b) { return wasm_i16x8_eq(a, b); }
    ZELK_VECTOR_OP T ShiftLeft16By4(T a) { return wasm_i16x8_shl(a, 4); }
    ZELK_VECTOR_OP T ShiftRight16By8(T a) { return wasm_u16x8_shr(a, 8); }
    /* Signed 16-bit lanes to bytes, saturating unsigned, as packus does. */
    ZELK_VECTOR_OP T Narrow(T a, T b) { return wasm_u8x16_narrow_i16x8(a, b); }
    ZELK_VECTOR_OP bool AllSet(T mask) { return wasm_i8x16_all_true(mask); }
    ZELK_VECTOR_OP bool AnySet(T mask) { return wasm_v128_any_true(mask); }
    ZELK_VECTOR_OP unsigned ByteMask(T mask) { return wasm_i8x16_bitmask(mask); }
    ZELK_VECTOR_OP void StoreNarrowed(uint8_t *out, T v) { wasm_v128_store(out, v); }
    ZELK_VECTOR_OP void StoreLow8(uint8_t *out, T v) { wasm_v128_store64_lane(out, v, 0); }
};

#endif
