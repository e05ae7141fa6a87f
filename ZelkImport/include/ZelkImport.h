/*
 * ZelkImport.h - public interface of the ZelkImport packed-text reader.
 *
 * Packed text is a string of hexadecimal digits spelling a zlib stream whose
 * two header bytes were left out; the stream inflates to UTF-16LE text.
 * ReadString turns one packed text back into its text.
 */
#ifndef ZELKIMPORT_H
#define ZELKIMPORT_H

/* The release, the one place it is written: the build reads it from here. */
#define ZELKIMPORT_VERSION_MAJOR 1
#define ZELKIMPORT_VERSION_MINOR 1
#define ZELKIMPORT_VERSION_PATCH 0
#define ZELKIMPORT_VERSION_TEXT_(x) #x
#define ZELKIMPORT_VERSION_TEXT(x) ZELKIMPORT_VERSION_TEXT_(x)
#define ZELKIMPORT_VERSION_STRING                                        \
    ZELKIMPORT_VERSION_TEXT(ZELKIMPORT_VERSION_MAJOR) "."                 \
    ZELKIMPORT_VERSION_TEXT(ZELKIMPORT_VERSION_MINOR) "."                 \
    ZELKIMPORT_VERSION_TEXT(ZELKIMPORT_VERSION_PATCH)

#include <stddef.h> /* wchar_t in C */
#include <stdint.h>

#if defined(_WIN32)
/* On Windows the units are the system's wide characters (WCHAR). */
typedef wchar_t ZelkUnit;
#define ZELKIMPORT_CALL __stdcall
#else
#if !defined(__cplusplus)
#include <uchar.h>
#endif
typedef char16_t ZelkUnit;
#define ZELKIMPORT_CALL
#endif

/* ZELKIMPORT_STATIC: linked from a static archive, not through the DLL. */
#if defined(_WIN32) && !defined(ZELKIMPORT_BUILDING) && !defined(ZELKIMPORT_STATIC)
#define ZELKIMPORT_API __declspec(dllimport)
#else
#define ZELKIMPORT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Decodes the NUL-terminated packed text `packedText` (16-bit units).
 *
 * Returns 1 and stores in *textOut a new NUL-terminated UTF-16 string; returns
 * 0 on any failure (null or empty input, malformed stream, no memory) and then
 * leaves *textOut exactly as it was.
 *
 * Size limit: at most 214,748,362 packed bytes, that is a packed text of at
 * most 429,496,724 characters (858,993,448 bytes before its terminating zero).
 *
 * Why it failed: on failure the calling thread's last error says why; on
 * success it is left as it was.
 *                               Windows (GetLastError)    Linux (errno)
 *   no memory (zlib's included) ERROR_NOT_ENOUGH_MEMORY   ENOMEM
 *   not a valid packed text     ERROR_INVALID_DATA        EINVAL
 *   over the size limit         ERROR_INVALID_DATA        EOVERFLOW
 *   null argument, empty text   ERROR_INVALID_PARAMETER   EINVAL
 * Only out of memory is worth a retry: the others fail the same every time.
 *
 * The block: it has room for at least K + 1 units, K being the length of
 * `packedText` in units, and every unit after the text up to its end is zero;
 * a host may read that far (in whole vector steps, say) without looking for
 * the terminating zero first. A text longer than K gets a block of its own
 * length + 1 units.
 *
 * Who frees what: the string belongs to the caller, who releases it on the
 * process heap: HeapFree(GetProcessHeap(), 0, p) on Windows, free(p) on Linux.
 *
 * Safe to call from any number of threads at once; it keeps no state.
 */
ZELKIMPORT_API int32_t ZELKIMPORT_CALL ReadString(const ZelkUnit *packedText,
                                                  ZelkUnit **textOut);

#ifdef __cplusplus
}
#endif

#endif /* ZELKIMPORT_H */
