/*
 * consumer.c - a C host built against an installed ZelkImport: decodes the
 * packed text of "abc" and prints it, then checks that a text which is not
 * packed text fails and leaves the host's variable alone.
 */
#include <stdio.h>
#include <stdlib.h>

#include <ZelkImport.h>

int main(void)
{
    static const ZelkUnit sample[] = u"4B64486248660000049A0127";
    static const ZelkUnit broken[] = u"4B64486248660000049A0128";
    ZelkUnit *text = NULL;

    if (ReadString(sample, &text) != 1 || text == NULL) {
        fputs("ReadString failed on the sample\n", stderr);
        return 1;
    }
    for (const ZelkUnit *p = text; *p != 0; ++p)
        putchar(*p < 0x80 ? (int)*p : '?');
    putchar('\n');
    free(text);

    ZelkUnit *untouched = (ZelkUnit *)sample;
    if (ReadString(broken, &untouched) != 0 || untouched != sample) {
        fputs("a broken text did not fail cleanly\n", stderr);
        return 1;
    }
    printf("ZelkImport %s\n", ZELKIMPORT_VERSION_STRING);
    return 0;
}
