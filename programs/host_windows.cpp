/*
 * host_windows.cpp - the host's platform layer on Windows, and its entry
 * point: arguments arrive as UTF-16 (wmain) and are handed on as UTF-8. A
 * console is written and read through its wide-character API, so text shows
 * as it is whatever the console's code page; files and pipes carry UTF-8.
 */
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <wchar.h>

#include <atomic>
#include <string>
#include <vector>

#include "commands.h"
#include "host_platform.h"
#include "utf.h"

namespace {

std::atomic<bool> g_interrupting{false};

/* The console behind fd, or null for a file, a pipe or no handle. */
HANDLE ConsoleOf(int fd)
{
    const HANDLE h = (HANDLE)_get_osfhandle(fd);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode))
        return nullptr;
    return h;
}

/* A UTF-8 name or text as the wide characters Windows takes, zero-ended;
 * false if it is not UTF-8 (or holds a NUL, which would cut a name short). */
bool Widen(const char *utf8, size_t length, zelk::UnitString *wide, size_t *count = nullptr)
{
    const zelk::Utf8Decoded d = zelk::Utf8ToUnits(utf8, length, wide);
    if (d.status != zelk::Utf8Status::kOk)
        return false;
    if (count != nullptr)
        *count = d.units;
    return true;
}

/* Console input arrives as wide characters; a high surrogate read at the end
 * of one call waits for its partner. What is converted but not yet handed
 * out waits in `pending`. */
struct ConsoleInput {
    std::string pending;
    ZelkUnit high = 0;
    bool ended = false;
};
ConsoleInput g_consoleInput;

int64_t ReadFromConsole(HANDLE console, void *buffer, size_t bytes, const char **reason)
{
    ConsoleInput &in = g_consoleInput;
    while (in.pending.empty()) {
        if (in.ended)
            return 0;
        wchar_t wide[1024];
        DWORD got = 0;
        if (!ReadConsoleW(console, wide, 1024, &got, nullptr)) {
            *reason = g_interrupting.load() ? "interrupted" : "cannot read the console";
            return -1;
        }
        if (got == 0)
            return 0;
        std::vector<ZelkUnit> units;
        if (in.high != 0)
            units.push_back(in.high);
        in.high = 0;
        for (DWORD i = 0; i < got; ++i) {
            /* Ctrl+Z at the start of a line is the console's end of input. */
            if (wide[i] == 0x1A && (i == 0 || wide[i - 1] == L'\n')) {
                in.ended = true;
                break;
            }
            units.push_back((ZelkUnit)wide[i]);
        }
        if (!units.empty() && zelk::IsHighSurrogate(units.back())) {
            in.high = units.back();
            units.pop_back();
        }
        zelk::AppendUtf8(units.data(), units.size(), &in.pending);
    }
    const size_t n = in.pending.size() < bytes ? in.pending.size() : bytes;
    memcpy(buffer, in.pending.data(), n);
    in.pending.erase(0, n);
    return (int64_t)n;
}

} // namespace

int wmain(int argc, wchar_t **wargv)
{
    /* Output is UTF-8 bytes and input is read as bytes: no CRLF translation
     * and no code page conversion in the C runtime. */
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);

    std::vector<std::string> args((size_t)argc);
    std::vector<char *> argv((size_t)argc + 1, nullptr);
    for (int i = 0; i < argc; ++i) {
        zelk::AppendUtf8((const ZelkUnit *)wargv[i], wcslen(wargv[i]), &args[(size_t)i]);
        argv[(size_t)i] = &args[(size_t)i][0];
    }
    return HostMain(argc, argv.data());
}

int HostOpenRead(const char *utf8Path, const char **reason)
{
    zelk::UnitString wide;
    if (!Widen(utf8Path, strlen(utf8Path), &wide)) {
        *reason = "file name is not valid UTF-8";
        return -1;
    }
    const int fd = _wopen((const wchar_t *)wide.data(), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        *reason = strerror(errno);
    return fd;
}

void HostClose(int fd)
{
    _close(fd);
}

int64_t HostRead(int fd, void *buffer, size_t bytes, const char **reason)
{
    if (const HANDLE console = ConsoleOf(fd)) {
        /* The console's handle is signalled while input waits. */
        while (WaitForSingleObject(console, 50) == WAIT_TIMEOUT) {
            if (g_interrupting.load()) {
                *reason = "interrupted";
                return -1;
            }
        }
        return ReadFromConsole(console, buffer, bytes, reason);
    }
    const unsigned chunk = bytes > (1u << 30) ? (1u << 30) : (unsigned)bytes;
    const int got = _read(fd, buffer, chunk);
    if (got < 0) {
        /* A pipe whose writer has gone reads as the end, not as an error. */
        if (GetLastError() == ERROR_BROKEN_PIPE)
            return 0;
        *reason = g_interrupting.load() ? "interrupted" : strerror(errno);
        return -1;
    }
    return got;
}

bool HostInputReady(int fd, int waitMs)
{
    const HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE)
        return true;
    /* Unknown counts as nothing ready: a batch closed early costs a little
     * throughput, one held open keeps a slow producer waiting. */
    for (int round = 0; round < 2; ++round) {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available > 0)
            return true;
        if (round == 0 && waitMs > 0)
            Sleep((DWORD)waitMs);
    }
    return false;
}

bool HostWrite(int fd, const char *bytes, size_t length, const char **reason)
{
    if (const HANDLE console = ConsoleOf(fd)) {
        zelk::UnitString wide;
        size_t count = 0;
        if (!Widen(bytes, length, &wide, &count)) {
            /* Not UTF-8 (a value's own bytes echoed back): shown as bytes. */
            wide.assign(bytes, bytes + length);
            count = length;
        }
        const wchar_t *w = (const wchar_t *)wide.data();
        while (count > 0) {
            const DWORD piece = count > 16384 ? 16384 : (DWORD)count;
            DWORD put = 0;
            if (!WriteConsoleW(console, w, piece, &put, nullptr) || put == 0) {
                *reason = "cannot write to the console";
                return false;
            }
            w += put;
            count -= put;
        }
        return true;
    }
    while (length > 0) {
        const unsigned piece = length > (1u << 30) ? (1u << 30) : (unsigned)length;
        const int put = _write(fd, bytes, piece);
        if (put <= 0) {
            *reason = GetLastError() == ERROR_NO_DATA ? "Broken pipe" : strerror(errno);
            return false;
        }
        bytes += put;
        length -= (size_t)put;
    }
    return true;
}

int HostCreateTemporary(const char *utf8Path, std::string *tempPath, const char **reason)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        snprintf(suffix, sizeof suffix, ".%lu-%u.tmp", (unsigned long)GetCurrentProcessId(),
                 attempt);
        *tempPath = std::string(utf8Path) + suffix;
        zelk::UnitString wide;
        if (!Widen(tempPath->c_str(), tempPath->size(), &wide)) {
            *reason = "file name is not valid UTF-8";
            return -1;
        }
        const int fd = _wopen((const wchar_t *)wide.data(),
                              _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            *reason = strerror(errno);
            return -1;
        }
    }
    *reason = "no free temporary name";
    return -1;
}

bool HostCommitTemporary(int fd, const std::string &tempPath, const char *utf8Path,
                         const char **reason)
{
    zelk::UnitString from, to;
    const bool closed = _close(fd) == 0;
    Widen(tempPath.c_str(), tempPath.size(), &from);
    if (!closed || !Widen(utf8Path, strlen(utf8Path), &to) ||
        !MoveFileExW((const wchar_t *)from.data(), (const wchar_t *)to.data(),
                     MOVEFILE_REPLACE_EXISTING)) {
        *reason = "cannot move the new file into place";
        _wunlink((const wchar_t *)from.data());
        return false;
    }
    return true;
}

void HostDiscardTemporary(int fd, const std::string &tempPath)
{
    _close(fd);
    zelk::UnitString wide;
    if (Widen(tempPath.c_str(), tempPath.size(), &wide))
        _wunlink((const wchar_t *)wide.data());
}

int64_t HostRegularFileSize(int fd)
{
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    return (int64_t)st.st_size;
}

bool HostIsTerminal(int fd)
{
    return _isatty(fd) != 0;
}

uintptr_t HostReaderEnter()
{
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    return (uintptr_t)self;
}

void HostInterruptReader(uintptr_t reader)
{
    /* Breaks off a read blocked on a pipe. Wine does not pass this on to
     * its pipes, so there a stop waits for the producer's next write or
     * its end. */
    g_interrupting.store(true);
    if (reader != 0)
        CancelSynchronousIo((HANDLE)reader);
}

void HostReaderLeave(uintptr_t reader)
{
    if (reader != 0)
        CloseHandle((HANDLE)reader);
}
