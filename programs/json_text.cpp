/*
 * json_text.cpp - JSON string literals to and from units, and the JSON Lines
 * member scanner. The literals are done here rather than by nlohmann-json,
 * which holds strings as UTF-8 and so cannot carry an unpaired surrogate
 * either way; it still judges the members a command does not touch.
 */
#include "json_text.h"

#include <string.h>

#include <nlohmann/json.hpp>

namespace {

/* The escapes of one letter after the backslash, both ways; '/' is read,
 * never written, as it needs no escape. */
struct Escape {
    char letter;
    ZelkUnit unit;
};
constexpr Escape kEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
    {'/', '/'},
};
constexpr size_t kEscapeCount = sizeof kEscapes / sizeof kEscapes[0];
constexpr size_t kWrittenEscapes = kEscapeCount - 1;

} // namespace

void AppendJsonString(const ZelkUnit *u, size_t n, std::string *out)
{
    static const char kHex[] = "0123456789abcdef";
    const size_t at = out->size();
    /* At most six bytes a unit (\uXXXX), and the two quotes. */
    out->resize(at + 6 * n + 2);
    char *const begin = &(*out)[0];
    char *d = begin + at;
    *d++ = '"';
    for (size_t i = 0; i < n; ++i) {
        const unsigned cp = u[i];
        if (cp >= 0x20 && cp < 0x80 && cp != '"' && cp != '\\') {
            *d++ = (char)cp;
            continue;
        }
        if (cp < 0x80) {
            size_t e = 0;
            while (e < kWrittenEscapes && kEscapes[e].unit != cp)
                ++e;
            if (e < kWrittenEscapes) {
                *d++ = '\\';
                *d++ = kEscapes[e].letter;
                continue;
            }
        }
        if (zelk::IsHighSurrogate(cp) && i + 1 < n && zelk::IsLowSurrogate(u[i + 1])) {
            d = zelk::PutUtf8(zelk::JoinSurrogates(cp, u[i + 1]), d);
            ++i;
        } else if (cp < 0x20 || zelk::IsSurrogate(cp) || cp == 0x2028 || cp == 0x2029) {
            /* U+2028 and U+2029 are line ends to JavaScript's line splitters. */
            *d++ = '\\';
            *d++ = 'u';
            *d++ = kHex[cp >> 12];
            *d++ = kHex[(cp >> 8) & 15];
            *d++ = kHex[(cp >> 4) & 15];
            *d++ = kHex[cp & 15];
        } else {
            d = zelk::PutUtf8(cp, d);
        }
    }
    *d++ = '"';
    out->resize((size_t)(d - begin));
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

JsonStringStatus JsonStringToUnits(const char *s, size_t length, zelk::UnitString *buffer,
                                   size_t *count)
{
    /* The units never outnumber the bytes. */
    if (buffer->size() < length + 1)
        buffer->resize(length + 1);
    const char *p = s;
    const char *end = s + length;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    if (end - p < 2 || *p != '"' || end[-1] != '"')
        return JsonStringStatus::kInvalid;
    ++p;
    --end;
    ZelkUnit *const dst = &(*buffer)[0];
    size_t k = 0;
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '\\' && *p != '"' && (unsigned char)*p >= 0x20)
            ++p;
        if (p > run) {
            /* The plain stretch is UTF-8 with no NUL (that is below 0x20).
             * It fits: the units so far are no more than the bytes before
             * it, and it gives no more than its own bytes and the zero. */
            const zelk::Utf8Decoded d = zelk::Utf8ToUnits(run, (size_t)(p - run), dst + k);
            if (d.status != zelk::Utf8Status::kOk)
                return JsonStringStatus::kInvalid;
            k += d.units;
            continue;
        }
        if (*p != '\\' || end - p < 2)
            return JsonStringStatus::kInvalid;
        const char e = p[1];
        p += 2;
        unsigned u = 0;
        if (e == 'u') {
            if (end - p < 4)
                return JsonStringStatus::kInvalid;
            for (int i = 0; i < 4; ++i) {
                const int h = HexValue(p[i]);
                if (h < 0)
                    return JsonStringStatus::kInvalid;
                u = u << 4 | (unsigned)h;
            }
            p += 4;
        } else {
            size_t x = 0;
            while (x < kEscapeCount && kEscapes[x].letter != e)
                ++x;
            if (x == kEscapeCount)
                return JsonStringStatus::kInvalid;
            u = kEscapes[x].unit;
        }
        /* Escapes are taken unit by unit, so an unpaired surrogate, which
         * decode --json writes for a text that holds one, comes back as it
         * was. */
        if (u == 0)
            return JsonStringStatus::kHoldsNul;
        dst[k++] = (ZelkUnit)u;
    }
    dst[k] = 0;
    *count = k;
    return JsonStringStatus::kOk;
}

namespace {

/* One pass over an object's members that keeps where each value lies, which
 * a parse into a tree would forget; nlohmann-json only judges the values. */
class JsonObjectScan {
public:
    JsonObjectScan(const char *s, size_t n) : s_(s), n_(n) {}

    bool Find(const std::string &name, bool *found, size_t *start, size_t *end)
    {
        *found = false;
        if (!Token('{'))
            return false;
        if (Take('}'))
            return Rest();
        for (;;) {
            Blank();
            const size_t keyStart = i_;
            if (!SkipString())
                return false;
            const bool match = !*found && KeyIs(keyStart, i_, name);
            if (!Token(':'))
                return false;
            const size_t valueStart = i_;
            if (!SkipValue())
                return false;
            if (match) {
                size_t e = i_;
                while (e > valueStart && (s_[e - 1] == ' ' || s_[e - 1] == '\t' ||
                                          s_[e - 1] == '\r' || s_[e - 1] == '\n'))
                    --e;
                *found = true;
                *start = valueStart;
                *end = e;
            } else if (!nlohmann::json::accept(s_ + valueStart, s_ + i_)) {
                return false;
            }
            Blank();
            if (Take('}'))
                return Rest();
            if (!Take(','))
                return false;
        }
    }

private:
    void Blank()
    {
        while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
            ++i_;
    }
    bool Take(char c)
    {
        if (i_ < n_ && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    /* Takes c with the blanks around it. */
    bool Token(char c)
    {
        Blank();
        const bool taken = Take(c);
        Blank();
        return taken;
    }
    bool Rest()
    {
        Blank();
        return i_ == n_;
    }
    bool SkipString()
    {
        if (!Take('"'))
            return false;
        while (i_ < n_) {
            const char c = s_[i_++];
            if (c == '\\')
                ++i_;
            else if (c == '"')
                return i_ <= n_;
        }
        return false;
    }
    bool SkipValue()
    {
        if (i_ >= n_)
            return false;
        if (s_[i_] == '"')
            return SkipString();
        int depth = 0;
        while (i_ < n_) {
            const char c = s_[i_];
            if (c == '"') {
                if (!SkipString())
                    return false;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    return true;
                --depth;
            } else if (c == ',' && depth == 0) {
                return true;
            }
            ++i_;
            if (depth == 0 && (c == '}' || c == ']'))
                return true;
        }
        return depth == 0;
    }
    bool KeyIs(size_t start, size_t end, const std::string &name) const
    {
        const char *k = s_ + start + 1;
        const size_t length = end - start - 2;
        if (memchr(k, '\\', length) == nullptr)
            return length == name.size() && memcmp(k, name.data(), length) == 0;
        const nlohmann::json key = nlohmann::json::parse(s_ + start, s_ + end, nullptr, false);
        return key.is_string() && key.get_ref<const std::string &>() == name;
    }

    const char *s_;
    size_t n_;
    size_t i_ = 0;
};

} // namespace

bool FindJsonMember(const char *s, size_t length, const std::string &name, bool *found,
                    size_t *start, size_t *end)
{
    JsonObjectScan scan(s, length);
    return scan.Find(name, found, start, end);
}
