/*
 * core_api_test.c - the core's C interface as a binding sees it: plain C,
 * zelk_core.h alone, linked with the core's shared library. Every reason is
 * reached by a case of its own kind, every result block is freed (the
 * sanitizer builds hold the test to that), and the batch is held to the
 * one-value calls it promises to equal.
 */
#if defined(__linux__)
#define _GNU_SOURCE /* sched_getaffinity, to hold the processor count to the mask */
#include <sched.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelk_core.h"

static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* ASCII (or any Latin-1) bytes as units, for the 16-bit calls. */
static size_t Widen(const char *s, size_t n, uint16_t *out)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = (unsigned char)s[i];
    return n;
}

#define ABC "4B64486248660000049A0127"

static void TestVersionAndReasons(void)
{
    unsigned major = 0, minor = 0, patch = 0;
    CHECK(sscanf(zelk_version(), "%u.%u.%u", &major, &minor, &patch) == 3);
    CHECK(zelk_version_number() == major * 10000 + minor * 100 + patch);
    for (int r = 0; r < ZELK_REASON_COUNT; ++r) {
        CHECK(zelk_reason_code(r)[0] != 0 && zelk_reason_name(r)[0] != 0 &&
              zelk_reason_message(r)[0] != 0);
        for (int q = 0; q < r; ++q)
            CHECK(strcmp(zelk_reason_code(r), zelk_reason_code(q)) != 0);
        CHECK(zelk_reason_is_packed_text_fault(r) ==
              (r >= ZELK_NOT_PACKED && r <= ZELK_PAST_CAPACITY));
    }
    CHECK(strcmp(zelk_reason_code(ZELK_CHECKSUM_MISMATCH), "CHECKSUM_MISMATCH") == 0);
    CHECK(strcmp(zelk_reason_name(ZELK_HOLDS_NUL), "holds U+0000") == 0);
    CHECK(strcmp(zelk_reason_code(ZELK_REASON_COUNT), "UNKNOWN") == 0);
    CHECK(strcmp(zelk_reason_code(-1), "UNKNOWN") == 0);
}

/* One packed text through both inputs and every output form. */
struct DecodeCase {
    const char *packed; /* bytes; their length is strlen unless `bytes` says */
    size_t bytes;
    uint32_t flags;
    int32_t reason;
    const char *utf8; /* the text, when it decodes */
    int32_t warning;
    size_t at;
};

static const struct DecodeCase kDecodeCases[] = {
    {ABC, 0, 0, ZELK_OK, "abc", ZELK_OK, 0},
    {"4b64486248660000049a0127", 0, 0, ZELK_OK, "abc", ZELK_OK, 0},
    {"030000000001", 0, 0, ZELK_OK, "", ZELK_OK, 0},
    {"010600F9FF610062006300049A0127", 0, 0, ZELK_OK, "abc", ZELK_OK, 0},
    {"4B64486248660000049A0128", 0, 0, ZELK_CHECKSUM_MISMATCH, NULL, ZELK_OK, 0},
    {"4B64486248660000049A0128", 0, ZELK_NO_DIAGNOSIS, ZELK_NOT_PACKED, NULL, ZELK_OK, 0},
    {"4B6448624866", 0, 0, ZELK_CUT_SHORT, NULL, ZELK_OK, 0},
    {"", 0, 0, ZELK_EMPTY, NULL, ZELK_OK, 0},
    /* Bytes after the stream's end: kept out of the text, said as a
     * warning, or with ZELK_STRICT the value's reason, at the byte. */
    {ABC "ABCD", 0, 0, ZELK_OK, "abc", ZELK_BYTES_AFTER_END, 0},
    {ABC "ABCD", 0, ZELK_STRICT, ZELK_BYTES_AFTER_END, NULL, ZELK_BYTES_AFTER_END, 12},
    /* White space after the end is nothing left out. */
    {ABC "  ", 0, ZELK_STRICT, ZELK_OK, "abc", ZELK_OK, 0},
    /* What never reaches the library, by its position. */
    {"4B64\0" "486248660000049A0127", 25, 0, ZELK_HOLDS_NUL, NULL, ZELK_OK, 4},
    {"4B64\xFF", 0, 0, ZELK_NOT_UTF8, NULL, ZELK_OK, 4},
    {"4B64\xC3\xA9", 0, ZELK_FROM_ASCII, ZELK_NOT_ASCII, NULL, ZELK_OK, 4},
};

static void TestDecode(void)
{
    for (size_t c = 0; c < sizeof kDecodeCases / sizeof kDecodeCases[0]; ++c) {
        const struct DecodeCase *k = &kDecodeCases[c];
        const size_t n = k->bytes ? k->bytes : strlen(k->packed);
        uint16_t units[64];
        Widen(k->packed, n, units);
        const int utf8Only = k->reason == ZELK_NOT_UTF8 || k->reason == ZELK_NOT_ASCII;
        zelk_text t;
        /* UTF-8 in, UTF-8 out. */
        CHECK(zelk_decode8(k->packed, n, k->flags | ZELK_TO_UTF8, NULL, &t) == k->reason);
        CHECK(t.reason == k->reason && t.warning == k->warning);
        if (k->reason == ZELK_OK) {
            CHECK(t.length == strlen(k->utf8) && strcmp((const char *)t.data, k->utf8) == 0);
            CHECK(t.shape & ZELK_TEXT_ASCII);
        } else {
            CHECK(t.data == NULL && t.length == 0 && t.at == k->at);
        }
        zelk_free(t.data);
        if (utf8Only)
            continue;
        /* Units in, units out, and narrowed. */
        CHECK(zelk_decode16(units, n, k->flags, NULL, &t) == k->reason);
        CHECK(t.warning == k->warning);
        if (k->reason == ZELK_OK) {
            const uint16_t *u = (const uint16_t *)t.data;
            CHECK(t.length == strlen(k->utf8));
            for (size_t i = 0; i < t.length; ++i)
                CHECK(u[i] == (unsigned char)k->utf8[i]);
            CHECK(u[t.length] == 0);
        } else {
            CHECK(t.data == NULL && t.at == k->at);
        }
        zelk_free(t.data);
        /* The host's own units read where they are, the zero after them
         * its own: the same answer. */
        units[n] = 0;
        CHECK(zelk_decode16(units, n, k->flags | ZELK_TERMINATED, NULL, &t) == k->reason);
        CHECK(t.warning == k->warning && t.at == (k->reason == ZELK_OK ? 0 : k->at));
        zelk_free(t.data);
        CHECK(zelk_decode16(units, n, k->flags | ZELK_TO_NARROW, NULL, &t) == k->reason);
        if (k->reason == ZELK_OK)
            CHECK((t.shape & ZELK_TEXT_NARROWED) && strcmp((const char *)t.data, k->utf8) == 0);
        zelk_free(t.data);
    }
    zelk_text t;
    CHECK(zelk_decode16(NULL, 3, 0, NULL, &t) == ZELK_BAD_ARGUMENT);
    CHECK(zelk_decode8(ABC, 24, 0, NULL, NULL) == ZELK_BAD_ARGUMENT);
}

/* The packed text of `units`, as digits in a block of the core's. */
static char *Encode(const uint16_t *units, size_t n, int level, size_t *length)
{
    zelk_text t;
    if (zelk_encode16(units, n, level, NULL, &t) != ZELK_OK)
        return NULL;
    *length = t.length;
    return (char *)t.data;
}

static void TestEncode(void)
{
    /* ASCII, a text of two scripts and a pair, the empty text; every level. */
    static const uint16_t kMixed[] = {'K', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 'z'};
    uint16_t ascii[300];
    for (size_t i = 0; i < 300; ++i)
        ascii[i] = (uint16_t)('a' + i % 7);
    const struct {
        const uint16_t *units;
        size_t n;
    } texts[] = {{ascii, 300}, {kMixed, 6}, {ascii, 0}};
    for (size_t k = 0; k < 3; ++k) {
        for (int level = 0; level <= 9; ++level) {
            size_t length = 0;
            char *digits = Encode(texts[k].units, texts[k].n, level, &length);
            CHECK(digits != NULL && strlen(digits) == length);
            if (digits == NULL)
                continue;
            zelk_text t;
            CHECK(zelk_decode8(digits, length, 0, NULL, &t) == ZELK_OK);
            CHECK(t.length == texts[k].n && t.warning == ZELK_OK &&
                  memcmp(t.data, texts[k].units, 2 * texts[k].n) == 0);
            zelk_free(t.data);
            zelk_free(digits);
        }
    }
    /* The UTF-8 form packs the same text to the same digits. */
    zelk_text a, b;
    CHECK(zelk_encode16(kMixed, 6, 6, NULL, &a) == ZELK_OK);
    CHECK(zelk_encode8("K\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", 11, 6, NULL, &b) == ZELK_OK);
    CHECK(a.length == b.length && strcmp((const char *)a.data, (const char *)b.data) == 0);
    zelk_free(a.data);
    zelk_free(b.data);
    /* Refusals, by position. */
    static const uint16_t kNul[] = {'a', 0, 'b'};
    CHECK(zelk_encode16(kNul, 3, 6, NULL, &a) == ZELK_HOLDS_NUL && a.at == 1 && a.data == NULL);
    CHECK(zelk_encode8("ab\xC3", 3, 6, NULL, &a) == ZELK_NOT_UTF8 && a.at == 2);
    CHECK(zelk_encode8("ab\0", 3, 6, NULL, &a) == ZELK_HOLDS_NUL && a.at == 2);
    CHECK(zelk_encode16(kMixed, 6, 10, NULL, &a) == ZELK_BAD_ARGUMENT);
    CHECK(zelk_encode16(kMixed, 6, -1, NULL, &a) == ZELK_BAD_ARGUMENT);
}

/* One packer through texts of each road (short, mixed, empty, past the
 * lengths libdeflate takes, refused) at levels that change from text to
 * text: each packed as the one-off call packs it, a refusal leaving the
 * packer as good as new. */
static void TestPacker(void)
{
    static const uint16_t kMixed[] = {'K', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 'z'};
    static const uint16_t kNul[] = {'a', 0, 'b'};
    enum { kLong = 20000 };
    static uint16_t longText[kLong];
    for (size_t i = 0; i < kLong; ++i)
        longText[i] = (uint16_t)(i % 11 == 0 ? 0x4E00 + i % 97 : 'a' + i % 23);
    const struct {
        const uint16_t *units;
        size_t n;
        int32_t reason;
    } texts[] = {{longText, 40, ZELK_OK},    {kMixed, 6, ZELK_OK},     {kNul, 3, ZELK_HOLDS_NUL},
                 {longText, 0, ZELK_OK},     {longText, kLong, ZELK_OK}, {kMixed, 5, ZELK_OK},
                 {longText, 300, ZELK_OK}};
    const size_t count = sizeof texts / sizeof texts[0];
    zelk_packer *packer = zelk_packer_new();
    CHECK(packer != NULL);
    for (int round = 0; round < 2; ++round) {
        for (size_t k = 0; k < count; ++k) {
            const int level = (int)((k * 4 + (size_t)round) % 10);
            zelk_text kept, once;
            CHECK(zelk_packer_encode16(packer, texts[k].units, texts[k].n, level, NULL, &kept) ==
                  texts[k].reason);
            CHECK(zelk_encode16(texts[k].units, texts[k].n, level, NULL, &once) == texts[k].reason);
            CHECK(kept.length == once.length && kept.at == once.at);
            if (texts[k].reason == ZELK_OK)
                CHECK(strcmp((const char *)kept.data, (const char *)once.data) == 0);
            zelk_free(kept.data);
            zelk_free(once.data);
        }
    }
    /* The UTF-8 form, and no packer at all, pack the same. */
    zelk_text a, b, c;
    CHECK(zelk_packer_encode8(packer, "K\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z", 11, 6, NULL, &a) ==
          ZELK_OK);
    CHECK(zelk_packer_encode16(NULL, kMixed, 6, 6, NULL, &b) == ZELK_OK);
    CHECK(zelk_encode16(kMixed, 6, 6, NULL, &c) == ZELK_OK);
    CHECK(strcmp((const char *)a.data, (const char *)c.data) == 0 &&
          strcmp((const char *)b.data, (const char *)c.data) == 0);
    zelk_free(a.data);
    zelk_free(b.data);
    zelk_free(c.data);
    CHECK(zelk_packer_encode16(packer, kMixed, 6, 10, NULL, &a) == ZELK_BAD_ARGUMENT);
    CHECK(zelk_packer_encode8(packer, "ab\xC3", 3, 6, NULL, &a) == ZELK_NOT_UTF8 && a.at == 2);
    zelk_packer_free(packer);
    zelk_packer_free(NULL);
}

/* A kept packer packs every text as the one-shot call does, whatever came
 * before it on the same packer, at every level: texts on both of the packer's roads (short
 * ones by one compressor, the empty and long ones by the other), every
 * level, a refusal between them. */
static void TestPackerEveryLevel(void)
{
    static uint16_t text[20000];
    for (size_t i = 0; i < 20000; ++i)
        text[i] = (uint16_t)(i % 11 == 0 ? 0x4E2D : 'a' + i * 7 % 13);
    static const uint16_t kNul[] = {'a', 0, 'b'};
    const size_t lengths[] = {0, 1, 40, 300, 12000, 13000, 20000, 3, 0};
    zelk_packer *packer = zelk_packer_new();
    CHECK(packer != NULL);
    for (int level = 0; level <= 9; ++level) {
        for (size_t k = 0; k < sizeof lengths / sizeof lengths[0]; ++k) {
            zelk_text kept, once;
            CHECK(zelk_packer_encode16(packer, text, lengths[k], level, NULL, &kept) ==
                  ZELK_OK);
            CHECK(zelk_encode16(text, lengths[k], level, NULL, &once) == ZELK_OK);
            CHECK(kept.length == once.length && kept.data != NULL && once.data != NULL &&
                  strcmp((const char *)kept.data, (const char *)once.data) == 0);
            zelk_free(kept.data);
            zelk_free(once.data);
            CHECK(zelk_packer_encode16(packer, kNul, 3, level, NULL, &kept) == ZELK_HOLDS_NUL &&
                  kept.at == 1 && kept.data == NULL);
        }
    }
    zelk_text t;
    CHECK(zelk_packer_encode16(packer, text, 5, 10, NULL, &t) == ZELK_BAD_ARGUMENT);
    zelk_packer_free(packer);
}

static void TestLoneSurrogate(void)
{
    static const uint16_t kLone[] = {'x', 0xD800, 'y'};
    size_t length = 0;
    char *digits = Encode(kLone, 3, 6, &length);
    CHECK(digits != NULL);
    if (digits == NULL)
        return;
    zelk_text t;
    /* Units carry it; UTF-8 refuses it, or writes U+FFFD when asked. */
    CHECK(zelk_decode8(digits, length, ZELK_TO_UTF16, NULL, &t) == ZELK_OK);
    CHECK(t.length == 3 && ((const uint16_t *)t.data)[1] == 0xD800 &&
          (t.shape & ZELK_TEXT_SURROGATES));
    zelk_free(t.data);
    CHECK(zelk_decode8(digits, length, ZELK_TO_UTF8, NULL, &t) == ZELK_LONE_SURROGATE);
    CHECK(t.at == 1 && t.unit == 0xD800 && t.data == NULL);
    CHECK(zelk_decode8(digits, length, ZELK_TO_UTF8 | ZELK_REPLACE_LONE, NULL, &t) == ZELK_OK);
    CHECK(t.replaced == 1 && strcmp((const char *)t.data, "x\xEF\xBF\xBDy") == 0);
    zelk_free(t.data);
    /* The explanation names what the decode refuses it for. */
    CHECK(zelk_explain8(digits, length, ZELK_TO_UTF8, NULL, &t) == ZELK_OK);
    CHECK(t.verdict == ZELK_LONE_SURROGATE);
    CHECK(strstr((const char *)t.data, "\"verdict\":\"failed\"") != NULL);
    CHECK(strstr((const char *)t.data, "\"reason\":\"unpaired surrogate\"") != NULL);
    zelk_free(t.data);
    CHECK(zelk_explain8(digits, length, ZELK_TO_UTF16, NULL, &t) == ZELK_OK);
    CHECK(t.verdict == ZELK_OK && strstr((const char *)t.data, "\"verdict\":\"valid\"") != NULL);
    zelk_free(t.data);
    zelk_free(digits);
}

static int32_t ZELK_CALL RefuseAll(const uint16_t *text, size_t length, size_t *at,
                                   void *context)
{
    (void)text;
    (void)context;
    *at = length > 1 ? 1 : 0;
    return ZELK_NOT_IN_ENCODING;
}

static void TestExplain(void)
{
    zelk_text t;
    CHECK(zelk_explain8(ABC, 24, 0, NULL, &t) == ZELK_OK && t.verdict == ZELK_OK);
    CHECK(strstr((const char *)t.data, "\"text_units\":3") != NULL);
    CHECK(((const char *)t.data)[t.length] == 0 && strlen((const char *)t.data) == t.length);
    zelk_free(t.data);
    CHECK(zelk_explain8("4B64486248660000049A0128", 24, 0, NULL, &t) == ZELK_OK);
    CHECK(t.verdict == ZELK_CHECKSUM_MISMATCH);
    CHECK(strstr((const char *)t.data, "\"reason\":\"checksum mismatch\"") != NULL);
    zelk_free(t.data);
    CHECK(zelk_explain8("4B64\xFF", 5, ZELK_EXPLAIN_TEXT, NULL, &t) == ZELK_OK);
    CHECK(t.verdict == ZELK_NOT_UTF8 && strstr((const char *)t.data, "not valid UTF-8") != NULL);
    zelk_free(t.data);
    /* The host's own refusal, named. */
    const zelk_hooks hooks = {sizeof(zelk_hooks), NULL, NULL, RefuseAll, NULL};
    CHECK(zelk_explain8(ABC, 24, 0, &hooks, &t) == ZELK_OK && t.verdict == ZELK_NOT_IN_ENCODING);
    CHECK(strstr((const char *)t.data, "\"refused_at\":1") != NULL);
    zelk_free(t.data);
    /* Leaves out: the warning comes with it. */
    CHECK(zelk_explain8(ABC "ABCD", 28, 0, NULL, &t) == ZELK_OK);
    CHECK(t.verdict == ZELK_OK && t.warning == ZELK_BYTES_AFTER_END);
    CHECK(strstr((const char *)t.data, "\"verdict\":\"warning\"") != NULL);
    zelk_free(t.data);
    /* A warning's words: only for a value that decodes and leaves something out. */
    static const struct {
        const char *packed;
        int32_t verdict, warning;
        const char *words;
    } kLeftOut[] = {
        {ABC "ABCD", ZELK_OK, ZELK_BYTES_AFTER_END,
         "left out 2 packed bytes after the stream's end (from packed byte 12, unit 24)"},
        {ABC, ZELK_OK, ZELK_OK, ""},
        {"4B64486248660000049A0128", ZELK_CHECKSUM_MISMATCH, ZELK_OK, ""},
    };
    for (size_t c = 0; c < sizeof kLeftOut / sizeof kLeftOut[0]; ++c) {
        const size_t n = strlen(kLeftOut[c].packed);
        CHECK(zelk_explain8(kLeftOut[c].packed, n, ZELK_EXPLAIN_LEFT_OUT, NULL, &t) == ZELK_OK);
        CHECK(t.verdict == kLeftOut[c].verdict && t.warning == kLeftOut[c].warning);
        CHECK(t.length == strlen(kLeftOut[c].words) &&
              strcmp((const char *)t.data, kLeftOut[c].words) == 0);
        zelk_free(t.data);
    }
}

/* Hooks: the host's blocks, and its stop. */
struct Counter {
    int asked;
    int stopAfter;
};

static void *ZELK_CALL HostAlloc(size_t bytes, void *context)
{
    ++((struct Counter *)context)->asked;
    return malloc(bytes);
}

static int ZELK_CALL StopAfter(void *context)
{
    struct Counter *c = (struct Counter *)context;
    return c->stopAfter >= 0 && c->asked++ >= c->stopAfter;
}

static void TestHooks(void)
{
    struct Counter counter = {0, -1};
    const zelk_hooks alloc = {sizeof(zelk_hooks), NULL, HostAlloc, NULL, &counter};
    zelk_text t;
    CHECK(zelk_decode8(ABC, 24, ZELK_TO_UTF8, &alloc, &t) == ZELK_OK && counter.asked == 1);
    CHECK(strcmp((const char *)t.data, "abc") == 0);
    free(t.data);
    CHECK(zelk_decode8(ABC, 24, ZELK_TO_UTF16, &alloc, &t) == ZELK_OK && counter.asked == 2);
    free(t.data);
    CHECK(zelk_encode8("abc", 3, 6, &alloc, &t) == ZELK_OK && counter.asked == 3);
    CHECK(strcmp((const char *)t.data, ABC) == 0);
    free(t.data);
    struct Counter stop = {0, 0};
    const zelk_hooks stopping = {sizeof(zelk_hooks), StopAfter, NULL, NULL, &stop};
    CHECK(zelk_decode8(ABC, 24, ZELK_TO_UTF8, &stopping, &t) == ZELK_STOPPED && t.data == NULL);
    /* Hooks whose size is not set are not read. */
    const zelk_hooks unsized = {0, NULL, HostAlloc, NULL, &counter};
    CHECK(zelk_decode8(ABC, 24, 0, &unsized, &t) == ZELK_BAD_ARGUMENT && t.data == NULL);
    const zelk_batch batch = {0, 0, 1, 0, NULL, NULL, NULL};
    const zelk_value one = {ABC, 24};
    CHECK(zelk_decode_batch(&one, 1, &batch, &t) == ZELK_BAD_ARGUMENT);
}

/* ---- salvage --------------------------------------------------------------- */

/* A stored block of "ab" that is not the last, then a block of the reserved
 * type at packed byte 9: damaged after two whole units. */
#define STORED_AB "000400FBFF61006200"
/* The same with a lone high surrogate after the "a". */
#define STORED_A_LONE "000400FBFF610000D8"

struct SalvageCase {
    const char *packed;
    uint32_t flags;
    int32_t reason;  /* of the call */
    int32_t verdict; /* the fault a partial text comes from; ZELK_OK: the whole text */
    const char *utf8; /* the text, as UTF-8 */
    size_t at;
};

static const struct SalvageCase kSalvageCases[] = {
    /* A valid value is its text, not marked. */
    {ABC, ZELK_TO_UTF8, ZELK_OK, ZELK_OK, "abc", 0},
    /* Whole but mis-summed: all of it, from the checksum's first byte. */
    {"4B64486248660000049A0128", ZELK_TO_UTF8, ZELK_OK, ZELK_CHECKSUM_MISMATCH, "abc", 8},
    {"4B64486248660000049A0128", ZELK_TO_UTF8 | ZELK_NO_DIAGNOSIS, ZELK_OK,
     ZELK_CHECKSUM_MISMATCH, "abc", 8},
    {STORED_AB "07", ZELK_TO_UTF8, ZELK_OK, ZELK_DAMAGED_STREAM, "ab", 9},
    /* Bytes after a fault are nothing recovered. */
    {STORED_AB "07" "0000", ZELK_TO_UTF8 | ZELK_STRICT, ZELK_OK, ZELK_DAMAGED_STREAM, "ab", 9},
    /* Damaged before anything inflated: an empty partial text. */
    {"07", ZELK_TO_UTF8, ZELK_OK, ZELK_DAMAGED_STREAM, "", 0},
    /* The host's rules still hold for what is recovered. */
    {STORED_A_LONE "07", ZELK_TO_UTF8, ZELK_LONE_SURROGATE, ZELK_OK, NULL, 1},
    {STORED_A_LONE "07", ZELK_TO_UTF8 | ZELK_REPLACE_LONE, ZELK_OK, ZELK_DAMAGED_STREAM,
     "a\xEF\xBF\xBD", 9},
    /* No digit at all: to the diagnosis, a stream cut before its first
     * byte, so an empty partial text, as the command-line tool writes. */
    {"zz", ZELK_TO_UTF8, ZELK_OK, ZELK_CUT_SHORT, "", 0},
    /* Faults that keep nothing fail as without salvage. */
    {"", ZELK_TO_UTF8, ZELK_EMPTY, ZELK_OK, NULL, 0},
    {"4B64\xFF", ZELK_TO_UTF8, ZELK_NOT_UTF8, ZELK_OK, NULL, 4},
};

/* The UTF-8 of units below U+0800, for comparing a UTF-16 result. */
static int SameText(const uint16_t *units, size_t n, const char *utf8)
{
    char buf[64];
    size_t k = 0;
    for (size_t i = 0; i < n && k + 3 < sizeof buf; ++i) {
        if (units[i] < 0x80) {
            buf[k++] = (char)units[i];
        } else if (units[i] >= 0xD800 && units[i] < 0xE000) {
            return 0;
        } else {
            buf[k++] = (char)(0xC0 | (units[i] >> 6));
            buf[k++] = (char)(0x80 | (units[i] & 0x3F));
        }
    }
    buf[k] = 0;
    return units[n] == 0 && strcmp(buf, utf8) == 0;
}

static void CheckSalvaged(const struct SalvageCase *k, const zelk_text *t, int utf16)
{
    CHECK(t->reason == k->reason && t->at == k->at);
    if (k->reason != ZELK_OK) {
        CHECK(t->data == NULL && !(t->shape & ZELK_TEXT_PARTIAL));
        return;
    }
    CHECK(((t->shape & ZELK_TEXT_PARTIAL) != 0) == (k->verdict != ZELK_OK));
    CHECK(t->verdict == k->verdict && t->warning == ZELK_OK);
    if (utf16)
        CHECK(SameText((const uint16_t *)t->data, t->length, k->utf8));
    else
        CHECK(t->length == strlen(k->utf8) && strcmp((const char *)t->data, k->utf8) == 0);
}

static void TestSalvage(void)
{
    struct Counter counter = {0, -1};
    const zelk_hooks alloc = {sizeof(zelk_hooks), NULL, HostAlloc, NULL, &counter};
    for (size_t c = 0; c < sizeof kSalvageCases / sizeof kSalvageCases[0]; ++c) {
        const struct SalvageCase *k = &kSalvageCases[c];
        const size_t n = strlen(k->packed);
        zelk_text t;
        CHECK(zelk_decode8(k->packed, n, k->flags | ZELK_SALVAGE, NULL, &t) == k->reason);
        CheckSalvaged(k, &t, 0);
        zelk_free(t.data);
        /* In the host's block, asked for once. */
        if (k->reason == ZELK_OK) {
            counter.asked = 0;
            zelk_decode8(k->packed, n, k->flags | ZELK_SALVAGE, &alloc, &t);
            CheckSalvaged(k, &t, 0);
            CHECK(counter.asked == 1);
            free(t.data);
        }
        if (k->reason == ZELK_NOT_UTF8 || (k->flags & ZELK_REPLACE_LONE))
            continue;
        /* As units: where they are, and copied. */
        uint16_t units[64];
        Widen(k->packed, n, units);
        units[n] = 0;
        const uint32_t flags = (k->flags & ~(uint32_t)ZELK_TO_UTF8) | ZELK_SALVAGE;
        const int32_t reason = k->reason == ZELK_LONE_SURROGATE ? ZELK_OK : k->reason;
        CHECK(zelk_decode16(units, n, flags, NULL, &t) == reason);
        zelk_free(t.data);
        CHECK(zelk_decode16(units, n, flags | ZELK_TERMINATED, NULL, &t) == reason);
        if (k->reason != ZELK_LONE_SURROGATE)
            CheckSalvaged(k, &t, 1);
        else
            CHECK(t.length == 2 && ((const uint16_t *)t.data)[1] == 0xD800 &&
                  (t.shape & (ZELK_TEXT_PARTIAL | ZELK_TEXT_SURROGATES)) ==
                      (ZELK_TEXT_PARTIAL | ZELK_TEXT_SURROGATES));
        zelk_free(t.data);
        CHECK(zelk_decode16(units, n, flags | ZELK_TO_NARROW, NULL, &t) == reason);
        if (reason == ZELK_OK && k->reason == ZELK_OK)
            CHECK((t.shape & ZELK_TEXT_NARROWED) && strcmp((const char *)t.data, k->utf8) == 0);
        zelk_free(t.data);
    }
    /* A cut stream gives a prefix of its text, never more: each cut of a
     * longer value. */
    static const char kText[] = "the quick brown fox jumps over the lazy dog, twice: "
                                "the quick brown fox jumps over the lazy dog";
    zelk_text packed;
    CHECK(zelk_encode8(kText, strlen(kText), 9, NULL, &packed) == ZELK_OK);
    size_t longest = 0;
    for (size_t cut = 2; cut + 8 < packed.length; cut += 2) {
        zelk_text t;
        CHECK(zelk_decode8((const char *)packed.data, cut, ZELK_TO_UTF8 | ZELK_SALVAGE, NULL,
                           &t) == ZELK_OK);
        CHECK((t.shape & ZELK_TEXT_PARTIAL) && t.verdict == ZELK_CUT_SHORT);
        CHECK(t.length >= longest && t.length <= strlen(kText) &&
              memcmp(t.data, kText, t.length) == 0);
        longest = t.length;
        zelk_free(t.data);
    }
    CHECK(longest > 0);
    zelk_free(packed.data);
    /* In a batch: a salvaged value is no failure that stops it. */
    const zelk_value values[] = {{ABC, 24}, {STORED_AB "07", 20}, {"", 0}, {ABC, 24}};
    zelk_text results[4];
    const zelk_batch batch = {sizeof(zelk_batch),
                              ZELK_BATCH_BYTES | ZELK_TO_UTF8 | ZELK_SALVAGE |
                                  ZELK_BATCH_STOP_AT_FAILURE,
                              2, 1, NULL, NULL, NULL};
    CHECK(zelk_decode_batch(values, 4, &batch, results) == ZELK_EMPTY);
    CHECK(results[0].reason == ZELK_OK && !(results[0].shape & ZELK_TEXT_PARTIAL));
    CHECK(results[1].reason == ZELK_OK && (results[1].shape & ZELK_TEXT_PARTIAL) &&
          results[1].verdict == ZELK_DAMAGED_STREAM &&
          strcmp((const char *)results[1].data, "ab") == 0);
    CHECK(results[2].reason == ZELK_EMPTY && results[3].reason == ZELK_STOPPED);
    for (size_t i = 0; i < 4; ++i)
        zelk_free(results[i].data);
}

/* A value the host refused itself is explained as the explain calls
 * explain one refused by the core for the same reason. */
static void TestExplainReason(void)
{
    static const struct {
        const char *packed;
        size_t bytes;
        int32_t reason;
    } kSame[] = {{"4B64\xFF", 5, ZELK_NOT_UTF8}, {"4B\0" "64", 5, ZELK_HOLDS_NUL}};
    for (size_t c = 0; c < 2; ++c) {
        for (uint32_t words = 0; words < 2; ++words) {
            const uint32_t flags = words ? ZELK_EXPLAIN_TEXT : 0;
            zelk_text a, b;
            CHECK(zelk_explain8(kSame[c].packed, kSame[c].bytes, flags, NULL, &a) == ZELK_OK);
            CHECK(zelk_explain_reason(kSame[c].reason, flags, NULL, &b) == ZELK_OK);
            CHECK(a.verdict == b.verdict && b.verdict == kSame[c].reason);
            CHECK(a.length == b.length && strcmp((const char *)a.data, (const char *)b.data) == 0);
            zelk_free(a.data);
            zelk_free(b.data);
        }
    }
    /* Every reason is worded by its name, in JSON and in a line. */
    for (int32_t r = ZELK_NOT_PACKED; r < ZELK_REASON_COUNT; ++r) {
        zelk_text t;
        char want[96];
        snprintf(want, sizeof want, "\"reason\":\"%s\"", zelk_reason_name(r));
        CHECK(zelk_explain_reason(r, 0, NULL, &t) == ZELK_OK && t.verdict == r);
        CHECK(((const char *)t.data)[0] == '{' && strstr((const char *)t.data, want) != NULL);
        CHECK(strstr((const char *)t.data, "\"verdict\":\"failed\"") != NULL);
        zelk_free(t.data);
        CHECK(zelk_explain_reason(r, ZELK_EXPLAIN_TEXT, NULL, &t) == ZELK_OK);
        CHECK(strstr((const char *)t.data, zelk_reason_message(r)) != NULL ||
              strstr((const char *)t.data, zelk_reason_name(r)) != NULL);
        zelk_free(t.data);
    }
    const int32_t bad[] = {ZELK_OK, -1, ZELK_REASON_COUNT};
    for (size_t i = 0; i < 3; ++i) {
        zelk_text t;
        CHECK(zelk_explain_reason(bad[i], 0, NULL, &t) == ZELK_BAD_ARGUMENT && t.data == NULL);
    }
    CHECK(zelk_explain_reason(ZELK_NOT_UTF8, 0, NULL, NULL) == ZELK_BAD_ARGUMENT);
}

/* ---- the batch ------------------------------------------------------------- */

enum { kValues = 3001 };

struct Handed {
    size_t next; /* the first value not handed yet */
    int outOfOrder;
    int stopAfter; /* stop callbacks to answer no to; -1: never stop */
    int asked;
};

static void ZELK_CALL Ready(size_t first, size_t count, void *context)
{
    struct Handed *h = (struct Handed *)context;
    if (first != h->next || count == 0)
        h->outOfOrder = 1;
    h->next = first + count;
}

static int ZELK_CALL StopBatch(void *context)
{
    struct Handed *h = (struct Handed *)context;
    return h->stopAfter >= 0 && h->asked++ >= h->stopAfter;
}

static const char *const kBatchTexts[] = {ABC, "4B64486248660000049A0128", "", "4B64\xFF",
                                          ABC "ABCD", "030000000001"};

static void MakeValues(zelk_value *values, size_t failAt)
{
    for (size_t i = 0; i < kValues; ++i) {
        const char *s = kBatchTexts[i % 6];
        if (failAt != (size_t)-1)
            s = i == failAt ? kBatchTexts[1] : ABC;
        values[i].data = i % 97 == 5 && failAt == (size_t)-1 ? NULL : s;
        values[i].length = strlen(s);
    }
}

static void TestBatch(void)
{
    static zelk_value values[kValues];
    static zelk_text results[kValues];
    MakeValues(values, (size_t)-1);
    /* Every value as the one-value call gives it, whatever the threads. */
    const uint32_t jobs[] = {1, 4, 0};
    for (size_t j = 0; j < 3; ++j) {
        struct Handed handed = {0, 0, -1, 0};
        const zelk_batch batch = {sizeof(zelk_batch), ZELK_BATCH_BYTES | ZELK_TO_UTF8, jobs[j], 7,
                                  StopBatch, Ready, &handed};
        CHECK(zelk_decode_batch(values, kValues, &batch, results) == ZELK_OK);
        CHECK(!handed.outOfOrder && handed.next == kValues);
        for (size_t i = 0; i < kValues; ++i) {
            zelk_text one;
            if (values[i].data == NULL) {
                CHECK(results[i].reason == ZELK_OK && results[i].data == NULL &&
                      results[i].shape == ZELK_TEXT_ABSENT);
                continue;
            }
            zelk_decode8((const char *)values[i].data, values[i].length, ZELK_TO_UTF8, NULL,
                         &one);
            CHECK(results[i].reason == one.reason && results[i].warning == one.warning &&
                  results[i].at == one.at && results[i].length == one.length);
            if (one.reason == ZELK_OK)
                CHECK(strcmp((const char *)results[i].data, (const char *)one.data) == 0);
            zelk_free(one.data);
            zelk_free(results[i].data);
        }
    }
    /* The first failure in input order ends it: what comes before is whole
     * and handed over, nothing after is held. */
    const size_t failAt = 2000;
    MakeValues(values, failAt);
    struct Handed handed = {0, 0, -1, 0};
    const zelk_batch fast = {sizeof(zelk_batch), ZELK_BATCH_BYTES | ZELK_BATCH_STOP_AT_FAILURE, 4,
                             16, NULL, Ready, &handed};
    CHECK(zelk_decode_batch(values, kValues, &fast, results) == ZELK_CHECKSUM_MISMATCH);
    CHECK(!handed.outOfOrder && handed.next == failAt + 1);
    for (size_t i = 0; i < kValues; ++i) {
        const int32_t want = i < failAt ? ZELK_OK : i == failAt ? ZELK_CHECKSUM_MISMATCH
                                                                : ZELK_STOPPED;
        CHECK(results[i].reason == want);
        CHECK((results[i].data != NULL) == (want == ZELK_OK));
        zelk_free(results[i].data);
    }
    /* A stop: a prefix of the values decoded and handed, the rest stopped.
     * The calling thread alone takes exactly the pieces it was let take;
     * with another thread, that one may finish the batch before the stop
     * is asked again (a slow or busy machine), and then every value is
     * decoded, but what was handed is still a prefix and nothing after it
     * is held. */
    const uint32_t stopJobs[] = {1, 2};
    for (size_t j = 0; j < 2; ++j) {
        struct Handed stopped = {0, 0, 3, 0};
        const zelk_batch stopping = {sizeof(zelk_batch), ZELK_BATCH_BYTES, stopJobs[j], 10,
                                     StopBatch, Ready, &stopped};
        const int32_t r = zelk_decode_batch(values, kValues, &stopping, results);
        CHECK(!stopped.outOfOrder);
        if (stopJobs[j] == 1)
            CHECK(r == ZELK_STOPPED && stopped.next == 30);
        else
            CHECK(r == ZELK_STOPPED || (r == ZELK_OK && stopped.next == kValues));
        for (size_t i = 0; i < kValues; ++i) {
            CHECK((results[i].reason == ZELK_STOPPED) == (i >= stopped.next));
            zelk_free(results[i].data);
        }
    }
    CHECK(zelk_decode_batch(values, 0, NULL, NULL) == ZELK_OK);
    CHECK(zelk_decode_batch(NULL, 3, NULL, results) == ZELK_BAD_ARGUMENT);
}

/* Texts in blocks the results share: the same texts as one call a value,
 * narrowed where they can be, long ones and ones past Latin-1 among them;
 * only the holders are freed (a leak or a double free is the checkers'). */
static void TestSharedBlocks(void)
{
    enum { kShared = 2000 };
    static char long_text[40001];
    for (size_t i = 0; i < 40000; ++i)
        long_text[i] = (char)('a' + (i * 7) % 26);
    const char *const texts[] = {"abc", "\xE2\x82\xAC uro", "", long_text, "caf\xC3\xA9"};
    zelk_text packed[5];
    for (size_t k = 0; k < 5; ++k)
        CHECK(zelk_encode8(texts[k], strlen(texts[k]), 6, NULL, &packed[k]) == ZELK_OK);
    static zelk_value values[kShared];
    static zelk_text results[kShared];
    for (size_t i = 0; i < kShared; ++i) {
        const zelk_text *p = i == 700 ? &packed[3] : &packed[i % 5 == 3 ? 0 : i % 5];
        values[i].data = i % 101 == 7 ? (const void *)"4B64486248660000049A0128" : p->data;
        values[i].length = i % 101 == 7 ? 24 : p->length;
    }
    /* Salvaged texts (the mis-summed values) share blocks as decoded ones do. */
    const uint32_t modes[] = {ZELK_TO_NARROW, ZELK_TO_UTF8, ZELK_TO_UTF16,
                              ZELK_TO_NARROW | ZELK_SALVAGE};
    for (size_t m = 0; m < 4; ++m) {
        const uint32_t to = modes[m] & 0xF;
        const uint32_t flags = ZELK_BATCH_BYTES | ZELK_FROM_ASCII | modes[m];
        const zelk_batch batch = {sizeof(zelk_batch), flags | ZELK_BATCH_SHARED_BLOCKS, 4, 0,
                                  NULL, NULL, NULL};
        CHECK(zelk_decode_batch(values, kShared, &batch, results) == ZELK_OK);
        size_t holders = 0;
        for (size_t i = 0; i < kShared; ++i) {
            zelk_text one;
            zelk_decode8((const char *)values[i].data, values[i].length, flags & ~ZELK_BATCH_BYTES,
                         NULL, &one);
            const zelk_text *r = &results[i];
            const size_t unit = to == ZELK_TO_UTF16 ||
                                (to == ZELK_TO_NARROW && !(one.shape & ZELK_TEXT_NARROWED)) ? 2 : 1;
            CHECK(r->reason == one.reason && r->length == one.length &&
                  (r->shape & ~ZELK_TEXT_HOLDS_BLOCK) == one.shape && r->verdict == one.verdict);
            if (modes[m] & ZELK_SALVAGE)
                CHECK(((one.shape & ZELK_TEXT_PARTIAL) != 0) == (i % 101 == 7));
            if (one.reason == ZELK_OK)
                CHECK(memcmp(r->data, one.data, (one.length + 1) * unit) == 0);
            else
                CHECK(r->data == NULL && !(r->shape & ZELK_TEXT_HOLDS_BLOCK));
            holders += (r->shape & ZELK_TEXT_HOLDS_BLOCK) != 0;
            zelk_free(one.data);
        }
        /* The long text keeps its own block; the short ones share a few. */
        CHECK(results[700].shape & ZELK_TEXT_HOLDS_BLOCK);
        CHECK(holders >= 2 && holders < 40);
        for (size_t i = 0; i < kShared; ++i)
            if (results[i].shape & ZELK_TEXT_HOLDS_BLOCK)
                zelk_free(results[i].data);
    }
    /* Stopped at a failure: what was decoded after it is given back by the
     * batch, what comes before is the holders' to free. */
    const zelk_batch fast = {sizeof(zelk_batch), ZELK_BATCH_BYTES | ZELK_FROM_ASCII | ZELK_TO_UTF8 |
                             ZELK_BATCH_SHARED_BLOCKS | ZELK_BATCH_STOP_AT_FAILURE, 4, 16,
                             NULL, NULL, NULL};
    CHECK(zelk_decode_batch(values, kShared, &fast, results) == ZELK_CHECKSUM_MISMATCH);
    for (size_t i = 0; i < kShared; ++i) {
        CHECK((results[i].reason == ZELK_OK) == (i < 7));
        if (results[i].shape & ZELK_TEXT_HOLDS_BLOCK)
            zelk_free(results[i].data);
    }
    for (size_t k = 0; k < 5; ++k)
        zelk_free(packed[k].data);
}

/* The processors the process may run on, not the machine's: a binding's
 * default thread count under a CPU mask or a container's limit. */
static void TestProcessorCount(void)
{
    CHECK(zelk_processor_count() >= 1);
#if defined(__linux__)
    cpu_set_t mask, one;
    CHECK(sched_getaffinity(0, sizeof mask, &mask) == 0);
    CHECK(zelk_processor_count() == (uint32_t)CPU_COUNT(&mask));
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &mask))
        ++first;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) {
        CHECK(zelk_processor_count() == 1);
        CHECK(sched_setaffinity(0, sizeof mask, &mask) == 0);
    }
#endif
}

int main(void)
{
    TestVersionAndReasons();
    TestProcessorCount();
    TestDecode();
    TestEncode();
    TestPacker();
    TestPackerEveryLevel();
    TestLoneSurrogate();
    TestExplain();
    TestHooks();
    TestSalvage();
    TestExplainReason();
    TestBatch();
    TestSharedBlocks();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
