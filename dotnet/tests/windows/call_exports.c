/*
 * call_exports.c - calls a DLL's exports as the .NET package declares them,
 * under wine. Each line of the input names an export, the 32-bit stack
 * slots its declaration passes and whether it returns a C string; each is
 * called with every argument zero (null pointers and counts, which the
 * core's functions take without harm) and a line is written back:
 *   NAME POPPED RESULT
 * POPPED is how many bytes the function took off the stack itself: 0 for
 * a __cdecl function (what CallingConvention.Cdecl declares), the
 * arguments' size for __stdcall. RESULT is the returned string, or the
 * returned number. On 64-bit Windows there is one convention and POPPED
 * is always 0.
 * Usage: call_exports DLL < declarations
 */
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static intptr_t Call(FARPROC fn, int slots, long *popped)
{
#if defined(__i386__)
    intptr_t result, before, after;
    int n = slots;
    /* esi keeps the stack pointer from before the pushes: after the call,
     * the stack is where the pushes left it unless the callee popped. */
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "1:\n\t"
                     "testl %%ecx, %%ecx\n\t"
                     "jz 2f\n\t"
                     "pushl $0\n\t"
                     "decl %%ecx\n\t"
                     "jmp 1b\n\t"
                     "2:\n\t"
                     "call *%%ebx\n\t"
                     "movl %%esp, %%edx\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=a"(result), "=d"(after), "=S"(before), "+c"(n)
                     : "b"(fn)
                     : "memory", "cc");
    *popped = (long)(after - (before - 4 * slots));
    return result;
#else
    (void)slots;
    *popped = 0;
    return ((intptr_t(*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t))fn)(0, 0, 0, 0, 0, 0);
#endif
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: call_exports DLL < declarations\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        printf("cannot load %s: error %lu\n", argv[1], GetLastError());
        return 2;
    }
    char name[256], kind[16];
    int slots;
    while (scanf("%255s %d %15s", name, &slots, kind) == 3) {
        FARPROC fn = GetProcAddress(dll, name);
        if (!fn) {
            printf("%s not-exported -\n", name);
            continue;
        }
        long popped;
        intptr_t result = Call(fn, slots, &popped);
        if (strcmp(kind, "string") == 0)
            printf("%s %ld %s\n", name, popped, result ? (const char *)result : "(null)");
        else
            printf("%s %ld %ld\n", name, popped, (long)result);
    }
    fflush(stdout);
    return 0;
}
