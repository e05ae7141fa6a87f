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

namespace {

/* Standard descriptors with no handle behind them at the start. */
bool g_closedStandard[3];

bool ClosedStandard(int fd)
{
    return fd >= 0 && fd <= 2 && g_closedStandard[fd];
}

bool IdOfHandle(HANDLE h, HostFileId *id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return false;
    id->device = info.dwVolumeSerialNumber;
    id->file = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    id->regular = GetFileType(h) == FILE_TYPE_DISK &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return true;
}

} // namespace

void HostFillClosedStandardDescriptors()
{
    /* The C runtime keeps 0-2 for the standard streams even when they have
     * no handle, so no file takes their numbers; only the reads and writes
     * are to fail as on a closed descriptor. */
    for (int fd = 0; fd <= 2; ++fd)
        g_closedStandard[fd] = _get_osfhandle(fd) < 0;
}

bool HostFileIdOfPath(const char *utf8Path, HostFileId *id)
{
    zelk::UnitString wide;
    if (!Widen(utf8Path, strlen(utf8Path), &wide))
        return false;
    const HANDLE h = CreateFileW((const wchar_t *)wide.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        const bool known = IdOfHandle(h, id);
        CloseHandle(h);
        return known;
    }
    const DWORD error = GetLastError();
    std::string path = utf8Path;
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (error != ERROR_FILE_NOT_FOUND || name.empty() || !HostFileIdOfPath(folder.c_str(), id) ||
        !id->fresh.empty())
        return false;
    /* Windows's file systems take a name whatever its case. */
    id->regular = true;
    id->fresh = name;
    for (char &c : id->fresh)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return true;
}

bool HostFileIdOfDescriptor(int fd, HostFileId *id)
{
    return !ClosedStandard(fd) && IdOfHandle((HANDLE)_get_osfhandle(fd), id);
}

bool HostNamesOwnDescriptor(const char *)
{
    return false; /* Windows has no names for them */
}

int wmain(int argc, wchar_t **wargv)
{
    HostFillClosedStandardDescriptors();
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
    if (ClosedStandard(fd)) {
        *reason = strerror(EBADF);
        return -1;
    }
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
    if (ClosedStandard(fd)) {
        *reason = strerror(EBADF);
        return false;
    }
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

namespace {

/* The temporary file a console's Ctrl+C, Ctrl+Break or close removes. The
 * handler runs on a thread of its own: it takes the handle (so that only
 * one of it and the commit closes or marks it) and, once that is gone,
 * deletes by name what has not been moved yet. */
std::atomic<HANDLE> g_tempHandle{nullptr};
zelk::UnitString g_tempWide;
std::atomic<bool> g_tempArmed{false};

BOOL WINAPI RemoveTemporaryOnControl(DWORD)
{
    if (g_tempArmed.load()) {
        const HANDLE h = g_tempHandle.exchange(nullptr);
        FILE_DISPOSITION_INFO gone = {TRUE};
        /* Marked, it goes when the process's handles close as it ends. */
        if (h == nullptr ||
            !SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone))
            DeleteFileW((const wchar_t *)g_tempWide.c_str());
    }
    /* Not handled: the next handler, the system's own, ends the process as
     * the event would have. */
    return FALSE;
}

void Disarm()
{
    g_tempArmed.store(false);
    SetConsoleCtrlHandler(RemoveTemporaryOnControl, FALSE);
}

bool IsDiskFile(HANDLE h)
{
    return GetFileType(h) == FILE_TYPE_DISK;
}

} // namespace

int HostOpenWriteThrough(const char *utf8Path, const char **reason)
{
    zelk::UnitString wide;
    if (!Widen(utf8Path, strlen(utf8Path), &wide)) {
        *reason = "file name is not valid UTF-8";
        return -1;
    }
    const int fd = _wopen((const wchar_t *)wide.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *reason = strerror(errno);
        return -1;
    }
    /* Emptied only if it is a file: NUL or CON takes the writes as they
     * come. */
    if (IsDiskFile((HANDLE)_get_osfhandle(fd)) && _chsize_s(fd, 0) != 0) {
        *reason = strerror(errno);
        _close(fd);
        return -1;
    }
    return fd;
}

bool HostOpenOutput(const char *utf8Path, HostOutput *out, const char **reason)
{
    zelk::UnitString wide;
    if (!Widen(utf8Path, strlen(utf8Path), &wide)) {
        *reason = "file name is not valid UTF-8";
        return false;
    }
    out->target = utf8Path;
    /* What is there already: asked with no access at all, which a device
     * or a file in use by others still answers. */
    const HANDLE existing =
        CreateFileW((const wchar_t *)wide.c_str(), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        const bool disk = IsDiskFile(existing);
        const bool folder = disk && GetFileInformationByHandle(existing, &info) &&
                            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (disk && !folder) {
            /* A link is followed to the file it names, which is what is
             * replaced. */
            wchar_t final[32768];
            const DWORD n = GetFinalPathNameByHandleW(existing, final, 32768,
                                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n > 0 && n < 32768) {
                out->target.clear();
                zelk::AppendUtf8((const ZelkUnit *)final, n, &out->target);
                wide.assign((const ZelkUnit *)final, n);
            }
        }
        CloseHandle(existing);
        if (folder) {
            *reason = strerror(EISDIR);
            return false;
        }
        if (!disk) {
            /* NUL, CON, a named pipe: written straight through. */
            const int fd = _wopen((const wchar_t *)wide.c_str(), _O_WRONLY | _O_BINARY);
            if (fd < 0) {
                *reason = strerror(errno);
                return false;
            }
            out->fd = fd;
            return true;
        }
        out->replacing = true;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        snprintf(suffix, sizeof suffix, ".zelkimport-%lu-%u.tmp",
                 (unsigned long)GetCurrentProcessId(), attempt);
        out->temp = out->target + suffix;
        zelk::UnitString tempWide;
        Widen(out->temp.c_str(), out->temp.size(), &tempWide);
        g_tempWide = tempWide;
        /* Shared for deletion, so that the handler can mark it while other
         * threads still write. */
        SetConsoleCtrlHandler(RemoveTemporaryOnControl, TRUE);
        const HANDLE h = CreateFileW((const wchar_t *)tempWide.c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            SetConsoleCtrlHandler(RemoveTemporaryOnControl, FALSE);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            *reason = error == ERROR_PATH_NOT_FOUND ? "No such file or directory"
                      : error == ERROR_ACCESS_DENIED ? "Permission denied"
                                                     : "cannot create a file there";
            out->temp.clear();
            return false;
        }
        const int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileW((const wchar_t *)tempWide.c_str());
            SetConsoleCtrlHandler(RemoveTemporaryOnControl, FALSE);
            *reason = strerror(errno);
            out->temp.clear();
            return false;
        }
        g_tempHandle.store(h);
        g_tempArmed.store(true);
        out->fd = fd;
        return true;
    }
    *reason = "no free temporary name";
    out->temp.clear();
    return false;
}

bool HostCommitOutput(HostOutput *out, const char **reason)
{
    if (out->temp.empty()) {
        const bool closed = _close(out->fd) == 0;
        out->fd = -1;
        if (!closed)
            *reason = strerror(errno);
        return closed;
    }
    zelk::UnitString from, to;
    Widen(out->temp.c_str(), out->temp.size(), &from);
    Widen(out->target.c_str(), out->target.size(), &to);
    /* Taken from the handler first: it then deletes by name, if at all. */
    const HANDLE held = g_tempHandle.exchange(nullptr);
    const bool mine = held != nullptr;
    /* On the disk before it takes the name, and the move written through,
     * so that a power loss leaves the old text or the new. */
    const bool flushed = !mine || FlushFileBuffers(held);
    const bool closed = _close(out->fd) == 0 && flushed;
    out->fd = -1;
    /* ReplaceFileW keeps the old file's attributes, security and creation
     * time, as a file written in place would. */
    bool moved = closed && mine &&
                 ((out->replacing &&
                   ReplaceFileW((const wchar_t *)to.c_str(), (const wchar_t *)from.c_str(),
                                nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) ||
                  MoveFileExW((const wchar_t *)from.c_str(), (const wchar_t *)to.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    if (!moved) {
        *reason = "cannot move the new file into place";
        DeleteFileW((const wchar_t *)from.c_str());
    }
    Disarm();
    out->temp.clear();
    return moved;
}

void HostDiscardOutput(HostOutput *out)
{
    g_tempHandle.exchange(nullptr);
    _close(out->fd);
    out->fd = -1;
    if (!out->temp.empty()) {
        zelk::UnitString wide;
        if (Widen(out->temp.c_str(), out->temp.size(), &wide))
            DeleteFileW((const wchar_t *)wide.c_str());
        Disarm();
    }
    out->temp.clear();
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
