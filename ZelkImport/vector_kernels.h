/*
 * vector_kernels.h - the vector kernels, each written once over the width
 * and the instruction set: V128 (and V256) of an ops header the including
 * file has included first, x86/vector_ops.h (SSE2, AVX2) or
 * wasm/vector_ops.h (WebAssembly's simd128). Included by one file per
 * instruction set, which compiles it under that set's target (avx2.cpp) or
 * its build's flags (sse2.cpp, simd128.cpp); the anonymous namespace keeps
 * each file's copies its own, so code built for AVX2 can never stand in for
 * the SSE2 form at link time.
 */
#ifndef ZELKIMPORT_VECTOR_KERNELS_H
#define ZELKIMPORT_VECTOR_KERNELS_H

namespace {

/* Digit values of kBytes characters (as bytes), and in *ok a lane mask of
 * those that are hex digits. */
template <class V>
inline typename V::T HexNibbles(typename V::T c, typename V::T *ok)
{
    const typename V::T d = V::Sub8(c, V::Bytes('0'));
    const typename V::T isDigit = V::Equal8(V::MinU8(d, V::Bytes(9)), d);
    const typename V::T l = V::Sub8(V::Or(c, V::Bytes(0x20)), V::Bytes('a'));
    const typename V::T isLetter = V::Equal8(V::MinU8(l, V::Bytes(5)), l);
    *ok = V::Or(isDigit, isLetter);
    return V::Or(V::And(isDigit, d), V::And(isLetter, V::Add8(l, V::Bytes(10))));
}

/* Nibbles h0 l0 h1 l1 ... (one pair per 16-bit lane) to bytes h0l0 h1l1 ... */
template <class V>
inline typename V::T JoinNibbles(typename V::T v)
{
    return V::Or(V::ShiftLeft16By4(V::And(v, V::Words(0x00FF))), V::ShiftRight16By8(v));
}

/* A block: 2 * kBytes characters to kBytes bytes if every one is a plain
 * hex digit; otherwise writes nothing and returns false. Narrowing
 * saturates, so a character above U+00FF can never pass for the digit in
 * its low byte. */
template <class V>
inline bool DigitBlock(const ZelkUnit *text, uint8_t *bytes)
{
    const uint8_t *in = (const uint8_t *)text;
    const typename V::T c0 = V::Narrow(V::Load(in), V::Load(in + V::kBytes));
    const typename V::T c1 = V::Narrow(V::Load(in + 2 * V::kBytes), V::Load(in + 3 * V::kBytes));
    typename V::T ok0, ok1;
    const typename V::T v0 = HexNibbles<V>(c0, &ok0);
    const typename V::T v1 = HexNibbles<V>(c1, &ok1);
    if (!V::AllSet(V::And(ok0, ok1)))
        return false;
    V::StoreNarrowed(bytes, V::Narrow(JoinNibbles<V>(v0), JoinNibbles<V>(v1)));
    return true;
}

/* 16 characters to 8 bytes, for what is left after the blocks. */
inline bool DigitHalfBlock(const ZelkUnit *text, uint8_t *bytes)
{
    const uint8_t *in = (const uint8_t *)text;
    const V128::T c = V128::Narrow(V128::Load(in), V128::Load(in + 16));
    V128::T ok;
    const V128::T v = HexNibbles<V128>(c, &ok);
    if (!V128::AllSet(ok))
        return false;
    const V128::T joined = JoinNibbles<V128>(v);
    V128::StoreLow8(bytes, V128::Narrow(joined, joined));
    return true;
}

template <class V>
constexpr size_t BlockChars()
{
    return 2 * V::kBytes;
}

/* Wide blocks are worth their setup from two of them on; shorter texts and
 * what is left after the wide blocks take the 128-bit ones. */
template <class V>
constexpr size_t WideFrom()
{
    return V::kBytes > 16 ? 2 * BlockChars<V>() : 0;
}

template <class V>
size_t DigitRun(const ZelkUnit *text, size_t chars, uint8_t *bytes)
{
    size_t p = 0;
    if (chars >= WideFrom<V>()) {
        while (p + BlockChars<V>() <= chars && DigitBlock<V>(text + p, bytes + p / 2))
            p += BlockChars<V>();
        if (chars - p >= BlockChars<V>())
            return p; // stopped at a block that is not all digits
    }
    if constexpr (V::kBytes > 16)
        return p + DigitRun<V128>(text + p, chars - p, bytes + p / 2);
    else {
        if (chars - p >= 16 && DigitHalfBlock(text + p, bytes + p / 2))
            p += 16;
        return p;
    }
}

/* Lane mask (two bits per unit) of the zero units among 8. */
inline unsigned ZeroUnits(V128::T units)
{
    return V128::ByteMask(V128::Equal16(units, V128::Zero()));
}

/* Steps of four vectors from unit i up to the step that holds a zero unit;
 * returns where the steps stopped. */
template <class V>
inline size_t ZeroFreeSteps(const uint8_t *inflated, size_t i, size_t units)
{
    constexpr size_t kStepUnits = 4 * V::kBytes / 2;
    const typename V::T zero = V::Zero();
    for (; i + kStepUnits <= units; i += kStepUnits) {
        const uint8_t *v = inflated + 2 * i;
        const typename V::T any =
            V::Or(V::Or(V::Equal16(V::Load(v), zero), V::Equal16(V::Load(v + V::kBytes), zero)),
                  V::Or(V::Equal16(V::Load(v + 2 * V::kBytes), zero),
                        V::Equal16(V::Load(v + 3 * V::kBytes), zero)));
        if (V::AnySet(any))
            break;
    }
    return i;
}

/* Wide steps only where several fit; then 128-bit steps, a closer look at
 * the 8 units that hold the zero, and the plain loop for the last few of a
 * text under 8 units. */
template <class V>
size_t FirstZeroUnit(const uint8_t *inflated, size_t units)
{
    size_t i = 0;
    if (V::kBytes > 16 && units >= 8 * V::kBytes)
        i = ZeroFreeSteps<V>(inflated, i, units);
    i = ZeroFreeSteps<V128>(inflated, i, units);
    for (; i + 8 <= units; i += 8) {
        const unsigned zeros = ZeroUnits(V128::Load(inflated + 2 * i));
        if (zeros != 0)
            return i + (size_t)__builtin_ctz(zeros) / 2;
    }
    /* The last few of a longer text in one look at its last 8 units: those
     * it shares with the steps are free of zeros, and a loop of up to 7
     * turns was a fifth of this scan at 20 units. */
    if (i < units && units >= 8) {
        const unsigned zeros = ZeroUnits(V128::Load(inflated + 2 * (units - 8)));
        return zeros != 0 ? units - 8 + (size_t)__builtin_ctz(zeros) / 2 : units;
    }
    return i + FirstZeroUnitPlain(inflated + 2 * i, units - i);
}

/* Adler-32's two sums over whole vectors from the start of p (at most
 * kShortChecksumBytes bytes, so that no lane or total can carry out): a
 * vector's bytes add kBytes times the first sum as it stood before them,
 * and their weighted sum, to the second. The first sum before each vector
 * is kept as a running total of the vectors' own sums, added up once at
 * the end. Returns the bytes it took. */
template <class V>
inline size_t Adler32Vectors(const uint8_t *p, size_t len, uint32_t *s1, uint32_t *s2)
{
    typename V::T sums = V::Zero(), before = V::Zero(), weighted = V::Zero();
    size_t i = 0;
    for (; i + V::kBytes <= len; i += V::kBytes) {
        const typename V::T v = V::Load(p + i);
        before = V::Add64(before, sums);
        sums = V::Add64(sums, V::ByteSums(v));
        weighted = V::Add32(weighted, V::WeightedByteSums(v));
    }
    *s2 += (uint32_t)i * *s1 + (uint32_t)(V::kBytes * V::Total64(before)) + V::Total32(weighted);
    *s1 += (uint32_t)V::Total64(sums);
    return i;
}

/* Wide vectors, then 128-bit ones, then eight bytes a step; a width is
 * taken only where a whole vector of it is left, since summing its lanes
 * up costs as much as a vector's worth of bytes. */
template <class V>
uint32_t Adler32Short(const uint8_t *p, size_t len)
{
    uint32_t s1 = 1, s2 = 0;
    size_t i = 0;
    if (len >= V::kBytes)
        i = Adler32Vectors<V>(p, len, &s1, &s2);
    if constexpr (V::kBytes > 16) {
        if (len - i >= 16)
            i += Adler32Vectors<V128>(p + i, len - i, &s1, &s2);
    }
    return Adler32Finish(p + i, len - i, s1, s2);
}

} // namespace

#endif
