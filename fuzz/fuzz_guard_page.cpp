/*
 * fuzz_guard_page.cpp - ReadString with the host's text placed so that its
 * terminating zero is the last unit before a page that cannot be read: any
 * look past the end of the host's string faults at once, in every build,
 * with or without a sanitizer. The library's blocks are counted too, so a
 * leak shows without LeakSanitizer (under wine, say).
 */
#include <string.h>

#include <vector>

#include "fuzz_common.h"
#include "heap_hooks.h"
#include "lib_common.h"
#include "test_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#include <stdlib.h>
#endif

using namespace zelkfuzz;


namespace {

struct Region {
    uint8_t *usable = nullptr; /* ends where the guard page begins */
    size_t bytes = 0;
};

/* One region for the whole run: readable pages for the longest text, then a
 * page with no access at all. */
Region MakeRegion()
{
    const size_t want = (kMaxUnits + 1) * sizeof(ZelkUnit);
    Region r;
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    r.bytes = (want + page - 1) / page * page;
    uint8_t *base = (uint8_t *)VirtualAlloc(nullptr, r.bytes + page, MEM_RESERVE | MEM_COMMIT,
                                            PAGE_READWRITE);
    FUZZ_CHECK(base != nullptr);
    DWORD old = 0;
    FUZZ_CHECK(VirtualProtect(base + r.bytes, page, PAGE_NOACCESS, &old));
#else
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    r.bytes = (want + page - 1) / page * page;
    void *base = mmap(nullptr, r.bytes + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    FUZZ_CHECK(base != MAP_FAILED);
    FUZZ_CHECK(mprotect((uint8_t *)base + r.bytes, page, PROT_NONE) == 0);
#endif
    r.usable = (uint8_t *)base;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Region region = MakeRegion();
    uint8_t mode = 0;
    std::vector<ZelkUnit> text = ShapeText(data, size, &mode);
    text.push_back(0);

    const size_t bytes = text.size() * sizeof(ZelkUnit);
    FUZZ_CHECK(bytes <= region.bytes);
    ZelkUnit *placed = (ZelkUnit *)(region.usable + region.bytes - bytes);
    memcpy(placed, text.data(), bytes);

    zelktest::ArmHeap();
    using zelktest::kUntouched;
    ZelkUnit *out = kUntouched;
    const int32_t ok = ReadString(placed, &out);
    FUZZ_CHECK(ok == 0 || ok == 1);
    if (ok == 0) {
        FUZZ_CHECK(out == kUntouched);
        FUZZ_CHECK(zelktest::g_heap.ownLive == 0);
    } else {
        FUZZ_CHECK(out != kUntouched && out != nullptr);
        FUZZ_CHECK(zelktest::g_heap.ownLive == 1);
        /* Released the host's way, behind the library's back. */
        zelktest::ReleaseText(out);
    }
    return 0;
}
