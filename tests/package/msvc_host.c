/*
 * msvc_host.c - a host in the MSVC ABI, linked against ZelkImport.lib.
 *
 * Built by clang for an MSVC target with lld-link, without the MSVC C
 * runtime or the Windows SDK: its own entry point and a handful of
 * kernel32 functions, declared here as the SDK declares them. The call to
 * ReadString goes through the public header's declaration, so on 32-bit it
 * references __imp__ReadString@8, which only an import library with the
 * decorated symbols resolves, and which the DLL must then satisfy by its
 * plain name. Writes "abc" for the sample, then checks that a broken text
 * fails and leaves the variable as it was; the exit status says which
 * step failed.
 */
#include "ZelkImport.h"

typedef void *HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD stdHandle);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void *buffer, DWORD size,
                                               DWORD *written, void *overlapped);
__declspec(dllimport) HANDLE __stdcall GetProcessHeap(void);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE heap, DWORD flags, void *block);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((DWORD)-11)

static unsigned int run(void)
{
    ZelkUnit *text = 0;
    if (ReadString(L"4B64486248660000049A0127", &text) != 1 || text == 0)
        return 3;

    char line[64];
    DWORD n = 0;
    for (const ZelkUnit *p = text; *p != 0 && n < sizeof line - 2; ++p)
        line[n++] = *p < 0x80 ? (char)*p : '?';
    line[n++] = '\n';
    if (!HeapFree(GetProcessHeap(), 0, text))
        return 4;

    ZelkUnit keep = 0;
    ZelkUnit *untouched = &keep;
    if (ReadString(L"4B64486248660000049A0128", &untouched) != 0 || untouched != &keep)
        return 5;

    DWORD written = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, n, &written, 0) || written != n)
        return 6;
    return 0;
}

void __cdecl zelk_msvc_entry(void)
{
    ExitProcess(run());
}
