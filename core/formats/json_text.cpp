/*
 * json_text.cpp - JSON string literals to and from units, and the JSON Lines
 * member scanner. They are done here rather than by a JSON library, which
 * would hold strings as UTF-8 and so could not carry an unpaired surrogate
 * either way, and would judge the members a command does not touch by what
 * it can represent (a number's range, an escaped surrogate) rather than by
 * the grammar.
 */
#include "json_text.h"

#include <string.h>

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
                return JsonStringStatus::kNotUtf8;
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

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* One pass over an object's members that keeps where each value lies, which
 * a parse into a tree would forget. The members a command does not touch
 * are held to JSON's grammar only, never to what a reader might make of
 * them (a number's range, an escaped surrogate's partner, the bytes'
 * UTF-8), so that whatever they hold is copied out as it came. */
class JsonObjectScan {
public:
    JsonObjectScan(const char *s, size_t n) : s_(s), n_(n) {}

    bool Find(const std::string &name, bool *found, size_t *start, size_t *end)
    {
        *found = false;
        Blank();
        if (!Take('{'))
            return false;
        Blank();
        if (Take('}'))
            return Rest();
        for (;;) {
            Blank();
            const size_t keyStart = i_;
            if (!String())
                return false;
            const bool match = JsonKeyIs(s_ + keyStart, i_ - keyStart, name);
            Blank();
            if (!Take(':'))
                return false;
            Blank();
            const size_t valueStart = i_;
            /* The member worked on is judged by what reads it (a JSON
             * string); every other one here. */
            if (!(match ? SkipValue() : Value()))
                return false;
            if (match) {
                /* The last of several is the one most readers take; an
                 * earlier one is then a member like any other. */
                if (*found && !Holds(*start, *end))
                    return false;
                *found = true;
                *start = valueStart;
                *end = i_;
                while (*end > valueStart && IsBlank(s_[*end - 1]))
                    --*end;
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
        while (i_ < n_ && IsBlank(s_[i_]))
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
    bool Rest()
    {
        Blank();
        return i_ == n_;
    }
    static bool Hex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static bool Digit(char c) { return c >= '0' && c <= '9'; }

    /* A string by the grammar: no raw control character, known escapes. */
    bool String()
    {
        if (!Take('"'))
            return false;
        while (i_ < n_) {
            const unsigned char c = (unsigned char)s_[i_++];
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            if (i_ >= n_)
                return false;
            const char e = s_[i_++];
            if (e == 'u') {
                if (n_ - i_ < 4 || !Hex(s_[i_]) || !Hex(s_[i_ + 1]) || !Hex(s_[i_ + 2]) ||
                    !Hex(s_[i_ + 3]))
                    return false;
                i_ += 4;
            } else if (strchr("\"\\/bfnrt", e) == nullptr || e == 0) {
                return false;
            }
        }
        return false;
    }
    bool Digits()
    {
        const size_t from = i_;
        while (i_ < n_ && Digit(s_[i_]))
            ++i_;
        return i_ > from;
    }
    /* A number by the grammar, however large or long. */
    bool Number()
    {
        Take('-');
        if (Take('0')) {
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits())
            return false;
        if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return false;
        }
        return true;
    }
    bool Word(const char *w)
    {
        const size_t length = strlen(w);
        if (n_ - i_ < length || memcmp(s_ + i_, w, length) != 0)
            return false;
        i_ += length;
        return true;
    }
    /* Any value by the grammar; nesting is kept on a stack of our own, so
     * that no depth runs the program's stack out. */
    bool Value()
    {
        std::string open; /* '{' or '[' for each container not yet closed */
        for (;;) {
            /* One value, or the start of a container. */
            Blank();
            if (i_ >= n_)
                return false;
            const char c = s_[i_];
            bool scalar = true;
            if (c == '{' || c == '[') {
                ++i_;
                Blank();
                if (Take(c == '{' ? '}' : ']')) {
                    /* empty: a whole value */
                } else {
                    open.push_back(c);
                    scalar = false;
                }
            } else if (c == '"') {
                if (!String())
                    return false;
            } else if (c == 't') {
                if (!Word("true"))
                    return false;
            } else if (c == 'f') {
                if (!Word("false"))
                    return false;
            } else if (c == 'n') {
                if (!Word("null"))
                    return false;
            } else if (!Number()) {
                return false;
            }
            if (!scalar) {
                if (open.back() == '{' && !MemberKey())
                    return false;
                continue;
            }
            /* A value is done: close what it ends, or go on to the next. */
            for (;;) {
                if (open.empty())
                    return true;
                Blank();
                const char closer = open.back() == '{' ? '}' : ']';
                if (Take(closer)) {
                    open.pop_back();
                    continue;
                }
                if (!Take(','))
                    return false;
                if (open.back() == '{' && !MemberKey())
                    return false;
                break;
            }
        }
    }
    /* Inside an object: a key and its colon, up to the value. */
    bool MemberKey()
    {
        Blank();
        if (!String())
            return false;
        Blank();
        return Take(':');
    }
    /* Whether [start, end) is one value by the grammar. */
    bool Holds(size_t start, size_t end)
    {
        JsonObjectScan inner(s_ + start, end - start);
        return inner.Value() && inner.Rest();
    }
    /* The member worked on, skipped by its brackets and strings only. */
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

    const char *s_;
    size_t n_;
    size_t i_ = 0;
};

} // namespace

bool JsonKeyIs(const char *key, size_t length, const std::string &name)
{
    if (length < 2 || key[0] != '"' || key[length - 1] != '"')
        return false;
    const char *k = key + 1;
    const size_t inner = length - 2;
    if (memchr(k, '\\', inner) == nullptr)
        return inner == name.size() && memcmp(k, name.data(), inner) == 0;
    /* Written with escapes: compared as units, so "\u0070" is "p". */
    zelk::UnitString keyUnits, nameUnits;
    size_t keyCount = 0;
    if (JsonStringToUnits(key, length, &keyUnits, &keyCount) != JsonStringStatus::kOk)
        return false;
    const zelk::Utf8Decoded d = zelk::Utf8ToUnits(name.data(), name.size(), &nameUnits);
    return d.status == zelk::Utf8Status::kOk && d.units == keyCount &&
           memcmp(keyUnits.data(), nameUnits.data(), keyCount * sizeof(ZelkUnit)) == 0;
}

bool FindJsonMember(const char *s, size_t length, const std::string &name, bool *found,
                    size_t *start, size_t *end)
{
    JsonObjectScan scan(s, length);
    return scan.Find(name, found, start, end);
}

void AppendJsonUtf8(const char *s, size_t length, std::string *out)
{
    zelk::UnitString units;
    const zelk::Utf8Decoded d =
        zelk::Utf8ToUnits(s, length, &units, zelk::LoneSurrogates::kReplace);
    AppendJsonString(units.data(), d.status == zelk::Utf8Status::kOk ? d.units : 0, out);
}
