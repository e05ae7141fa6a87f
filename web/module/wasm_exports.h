/*
 * wasm_exports.h - what the module's two C++ files share: how an entry is
 * exported to JavaScript, and the one block of results a call leaves for
 * zelkimport.mjs to read (a call returns one number; the rest waits here
 * until the next call).
 */
#ifndef ZELKIMPORT_WEB_WASM_EXPORTS_H
#define ZELKIMPORT_WEB_WASM_EXPORTS_H

#include <stdint.h>

#define ZELK_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

/* Read by zelkimport.mjs as four 32-bit words, in this order. */
struct WebResult {
    uint32_t data;   /* units (a text: the library's block, for zelk_free), or bytes
                        (JSON, digits, a file's piece) */
    uint32_t length; /* in units or bytes */
    uint32_t failed; /* a file's piece: the values that failed in it */
    uint32_t values; /* ...of its values tried */
};

extern WebResult g_result;

#endif
