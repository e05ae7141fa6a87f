/*
 * api.h - what the C interface's two files (api.cpp, batch.cpp) share: one
 * value decoded by the header's rules into a zelk_text, with a buffer for
 * its units that a thread keeps from one value to the next.
 */
#ifndef ZELKIMPORT_CORE_API_H
#define ZELKIMPORT_CORE_API_H

#include <stddef.h>
#include <stdint.h>

#include "decode.h"
#include "reasons.h"
#include "include/zelk_core.h"

/* The C interface catches what the core's C++ parts throw; a build without
 * exceptions (WebAssembly's) has nothing to catch. */
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#define ZELK_TRY try
#define ZELK_CATCH(type) catch (const type &)
#define ZELK_CATCH_ANY catch (...)
#else
#define ZELK_TRY if (true)
#define ZELK_CATCH(type) else if (false)
#define ZELK_CATCH_ANY else if (false)
#endif

namespace zelk {

/* Units that only grow: a short value's in the object itself (the stack of
 * a one-value call, no allocation), a longer one's on the process heap. */
struct Scratch {
    static constexpr size_t kInline = 512;
    ZelkUnit *units = nullptr;
    size_t capacity = 0;
    ZelkUnit inline_[kInline];
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch();
    bool Reserve(size_t units);
};

void ClearResult(zelk_text *r);

/* The value's units at *units[0 .. *count), a zero unit after: 16-bit
 * units, or bytes (UTF-8, ASCII or Latin-1 by the flags), made in
 * scratch->units, or with ZELK_TERMINATED the host's units themselves. A
 * refusal sets r->at. */
Reason ToUnits(const void *data, size_t length, uint32_t flags, bool bytes, Scratch *scratch,
               size_t *count, zelk_text *r, const ZelkUnit **units);

/* zelk_decode16 (bytes false) or zelk_decode8 into *r, which it clears
 * first; returns r->reason. */
Reason DecodeValue(const void *data, size_t length, uint32_t flags, bool bytes,
                   const zelk_hooks *hooks, Scratch *scratch, zelk_text *r);

} // namespace zelk

#endif
