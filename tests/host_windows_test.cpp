/*
 * host_windows_test.cpp - ZelkImport.dll used the way a Windows host uses it:
 * loaded at run time, ReadString resolved by name and by ordinal, called
 * through a WINAPI pointer (on 32-bit also by hand, to see the callee remove
 * its arguments and to call with a badly aligned stack), and the result given
 * back to the process heap.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "test_util.h"

using namespace zelktest;

namespace {

typedef int32_t(WINAPI *ReadStringFn)(const wchar_t *packedText, wchar_t **textOut);


struct Library {
    HMODULE module = nullptr;
    ReadStringFn byName = nullptr;
    ReadStringFn byOrdinal = nullptr;
};

/* Loaded once for the whole program, as a host keeps it. */
const Library &Dll()
{
    static const Library lib = [] {
        Library l;
        l.module = LoadLibraryW(L"ZelkImport.dll");
        if (l.module != nullptr) {
            l.byName = reinterpret_cast<ReadStringFn>(
                reinterpret_cast<void *>(GetProcAddress(l.module, "ReadString")));
            l.byOrdinal = reinterpret_cast<ReadStringFn>(
                reinterpret_cast<void *>(GetProcAddress(l.module, MAKEINTRESOURCEA(1))));
        }
        return l;
    }();
    return lib;
}

std::u16string Text(const wchar_t *p)
{
    return std::u16string(p, p + wcslen(p));
}

TEST(Host, ResolvesReadStringByNameAndByOrdinalOne)
{
    const Library &lib = Dll();
    ASSERT_NE(lib.module, nullptr) << "LoadLibrary failed: " << GetLastError();
    EXPECT_EQ(GetModuleHandleW(L"ZelkImport"), lib.module) << "module name";
    ASSERT_NE(lib.byName, nullptr);
    EXPECT_EQ(lib.byName, lib.byOrdinal);
    // The plain name is the only one: no stdcall-decorated alias, no second
    // ordinal.
    EXPECT_EQ(GetProcAddress(lib.module, "_ReadString@8"), nullptr);
    EXPECT_EQ(GetProcAddress(lib.module, "ReadString@8"), nullptr);
    EXPECT_EQ(GetProcAddress(lib.module, MAKEINTRESOURCEA(2)), nullptr);
}

struct HostCase {
    const char *what;
    const char *packed;  // null: a null pointer
    bool ok;
    std::u16string text;
};

const HostCase kHostCases[] = {
    {"sample", "4B64486248660000049A0127", true, u"abc"},
    {"empty text", "030000000001", true, u""},
    {"checksum altered", "4B64486248660000049A0128", false, u""},
    {"empty packed text", "", false, u""},
    {"null packed text", nullptr, false, u""},
};

/* Results through the WINAPI pointer; every block comes back with the
 * process heap's own release, and is exactly the block a host may rely on. */
TEST(Host, CallsThroughWinapiPointerAndFreesOnProcessHeap)
{
    const ReadStringFn readString = Dll().byName;
    ASSERT_NE(readString, nullptr);
    for (const HostCase &c : kHostCases) {
        const Units packed = c.packed ? U(c.packed) : Units();
        wchar_t *out = kUntouched;
        const int32_t ok = readString(c.packed ? packed.c_str() : nullptr, &out);
        if (!c.ok) {
            EXPECT_EQ(ok, 0) << c.what;
            EXPECT_EQ(out, kUntouched) << c.what << ": a failure wrote the host's variable";
            continue;
        }
        ASSERT_EQ(ok, 1) << c.what;
        EXPECT_EQ(Text(out), c.text) << c.what;
        const HANDLE heap = GetProcessHeap();
        EXPECT_TRUE(HeapValidate(heap, 0, out)) << c.what;
        EXPECT_EQ(HeapSize(heap, 0, out), 2 * packed.size() + 2) << c.what;
        EXPECT_TRUE(HeapFree(heap, 0, out)) << c.what;
    }
}

/* A long text, many blocks inside the call: the process heap stays sound. */
TEST(Host, LongTextLeavesProcessHeapSound)
{
    const ReadStringFn readString = Dll().byOrdinal;
    ASSERT_NE(readString, nullptr);
    const std::u16string text = Prose(200000, 3);
    wchar_t *out = kUntouched;
    ASSERT_EQ(readString(PackText(text).c_str(), &out), 1);
    EXPECT_EQ(Text(out), text);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, out));
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

#if defined(__i386__)

/* One call made by hand: the stack first aligned to 16 and then lowered by
 * `misalign` bytes, two arguments pushed, the call, and the stack pointer
 * read straight after it. */
struct HandCall {
    void *fn;
    const wchar_t *packed;
    wchar_t **out;
    uint32_t misalign;
    int32_t result;
    int32_t leftOnStack;  // bytes the callee did not remove
};

void CallByHand(HandCall *call)
{
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl 12(%%ebx), %%esp\n\t"
        "movl %%esp, %%edi\n\t"
        "pushl 8(%%ebx)\n\t"
        "pushl 4(%%ebx)\n\t"
        "call *(%%ebx)\n\t"
        "movl %%eax, 16(%%ebx)\n\t"
        "movl %%edi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%ecx, 20(%%ebx)\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "b"(call)
        : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
}

/* With 8 the callee sees the 16-byte alignment GCC assumes; 0, 4 and 12 are
 * what hosts from other compilers may give it. Either way the callee removes
 * its two arguments (8 bytes) and the result is the same. */
TEST(Host, StdcallRemovesArgumentsAtEveryStackAlignment)
{
    const ReadStringFn readString = Dll().byName;
    ASSERT_NE(readString, nullptr);
    const std::u16string longText = Prose(30000, 5);
    const Units packedLong = PackText(longText);
    const Units packedSample = U("4B64486248660000049A0127");
    const Units packedBad = U("4B64486248660000049A0128");

    struct Case {
        const Units *packed;
        bool ok;
        const std::u16string *text;
    };
    const std::u16string abc = u"abc";
    const Case cases[] = {{&packedSample, true, &abc},
                          {&packedLong, true, &longText},
                          {&packedBad, false, nullptr}};
    for (uint32_t misalign : {0u, 4u, 8u, 12u}) {
        for (const Case &c : cases) {
            wchar_t *out = kUntouched;
            HandCall call = {reinterpret_cast<void *>(readString), c.packed->c_str(), &out,
                             misalign, -1, -1};
            CallByHand(&call);
            SCOPED_TRACE("misalign " + std::to_string(misalign) + ", " +
                         std::to_string(c.packed->size()) + " digits");
            EXPECT_EQ(call.leftOnStack, 0);
            if (!c.ok) {
                EXPECT_EQ(call.result, 0);
                EXPECT_EQ(out, kUntouched);
                continue;
            }
            ASSERT_EQ(call.result, 1);
            EXPECT_EQ(Text(out), *c.text);
            EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, out));
        }
    }
}

#endif

DWORD WINAPI DecodeOnThread(LPVOID)
{
    wchar_t *out = nullptr;
    const Units packed = U("4B64486248660000049A0127");
    if (Dll().byName(packed.c_str(), &out) != 1)
        return 1;
    const bool same = Text(out) == u"abc";
    ReleaseText(out);
    return same ? 0 : 2;
}

/* The module entry answers every notification with success. Process attach
 * is the load that Dll() made (LoadLibrary fails when the entry refuses);
 * the system ignores what it says to thread notifications, so those are
 * asked of the entry point directly, and a thread started while the DLL is
 * loaded must still run and call it. */
TEST(Host, ModuleEntryReportsSuccess)
{
    const HMODULE module = Dll().module;
    ASSERT_NE(module, nullptr);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(module);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
        reinterpret_cast<const char *>(module) + dos->e_lfanew);
    typedef BOOL(WINAPI * EntryFn)(HINSTANCE, DWORD, LPVOID);
    const EntryFn entry = reinterpret_cast<EntryFn>(
        reinterpret_cast<uintptr_t>(module) + nt->OptionalHeader.AddressOfEntryPoint);
    EXPECT_TRUE(entry(module, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(entry(module, DLL_THREAD_DETACH, nullptr));

    HANDLE thread = CreateThread(nullptr, 0, DecodeOnThread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
}

} // namespace
