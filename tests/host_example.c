/*
 * host_example.c - the smallest C host, as docs/windows.md shows it: linked
 * against the import library through the public header, it decodes the
 * packed text given on the command line, prints it as UTF-8 and frees the
 * block on the process heap. On failure ReadString has left the variable
 * null, as it was.
 */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "ZelkImport.h"

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    wchar_t *text = NULL;
    if (!ReadString(argv[1], &text)) {
        fputs(text == NULL ? "not packed text\n" : "variable written\n", stderr);
        return 1;
    }

    char utf8[4096];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    HeapFree(GetProcessHeap(), 0, text);
    if (bytes == 0)
        return 2;
    printf("%s\n", utf8);
    return 0;
}
