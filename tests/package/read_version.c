/*
 * read_version.c - prints the version resource of a DLL as Windows reads it
 * (GetFileVersionInfoW, VerQueryValueW): the fixed file and product
 * versions, and the FileVersion, ProductVersion and ProductName strings of
 * the first translation. Usage: read_version FILE.dll
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

/* Loads the DLL's whole version block into one heap buffer and prints key=value lines from it.
   Every VerQueryValueW result points into that buffer, so it is freed only after the last string
   is printed. The first translation pair has to be read before print_string can run, since it
   names the string table to search. A wrong argument count exits with 2, missing version data with
   1. */
static void print_string(const void *info, WORD language, WORD codePage, const wchar_t *name)
{
    wchar_t path[128];
    wchar_t *value = NULL;
    UINT length = 0;
    /* Language comes first, then code page, each as four hex digits: 0x0409 and 0x04B0 give
       \StringFileInfo\040904b0\FileVersion. */
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, name);
    /* Stays as the printed value when the string is absent or empty. */
    char utf8[256] = "(none)";
    if (VerQueryValueW(info, path, (void **)&value, &length) && length > 0)
        WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL, NULL);
    char key[64];
    WideCharToMultiByte(CP_UTF8, 0, name, -1, key, sizeof key, NULL, NULL);
    printf("%s=%s\n", key, utf8);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    /* A zero size leaves info NULL, so a file without a resource takes the same exit as a failed
       read. */
    void *info = size ? malloc(size) : NULL;
    if (info == NULL || !GetFileVersionInfoW(argv[1], 0, size, info)) {
        fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }

    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueW(info, L"\\", (void **)&fixed, &length) || fixed == NULL ||
        fixed->dwSignature != 0xFEEF04BD) {
        fputs("no fixed version information\n", stderr);
        return 1;
    }
    /* Each DWORD packs two parts, high word first: MS 0x00010002 with LS 0x00030004 prints
       1.2.3.4. */
    printf("FixedFileVersion=%u.%u.%u.%u\n",
           (unsigned)HIWORD(fixed->dwFileVersionMS), (unsigned)LOWORD(fixed->dwFileVersionMS),
           (unsigned)HIWORD(fixed->dwFileVersionLS), (unsigned)LOWORD(fixed->dwFileVersionLS));
    printf("FixedProductVersion=%u.%u.%u.%u\n",
           (unsigned)HIWORD(fixed->dwProductVersionMS), (unsigned)LOWORD(fixed->dwProductVersionMS),
           (unsigned)HIWORD(fixed->dwProductVersionLS), (unsigned)LOWORD(fixed->dwProductVersionLS));
    printf("FileType=%s\n", fixed->dwFileType == VFT_DLL ? "DLL" : "other");

    WORD *translation = NULL;
    /* The length is in bytes, so 4 is one language and code page pair of WORDs. */
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void **)&translation, &length) ||
        length < 4) {
        fputs("no translation\n", stderr);
        return 1;
    }
    print_string(info, translation[0], translation[1], L"FileVersion");
    print_string(info, translation[0], translation[1], L"ProductVersion");
    print_string(info, translation[0], translation[1], L"ProductName");
    free(info);
    return 0;
}
