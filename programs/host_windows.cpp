/*
 * host_windows.cpp - the host's platform layer on Windows, and its entry
 * point: arguments arrive as UTF-16 (wmain) and are handed on as UTF-8.
 */
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "host_platform.h"
#include "unicode.h"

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
        AppendUtf8((const ZelkUnit *)wargv[i], &args[(size_t)i]);
        argv[(size_t)i] = &args[(size_t)i][0];
    }
    return HostMain(argc, argv.data());
}

void HostReleaseText(ZelkUnit *text)
{
    HeapFree(GetProcessHeap(), 0, text);
}

int HostOpenRead(const char *utf8Path, const char **reason)
{
    UnitString wide;
    size_t count = 0;
    if (Utf8ToUnits(utf8Path, strlen(utf8Path), &wide, &count) != Utf8Status::kOk) {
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
    const unsigned chunk = bytes > (1u << 30) ? (1u << 30) : (unsigned)bytes;
    const int got = _read(fd, buffer, chunk);
    if (got < 0) {
        /* A pipe whose writer has gone reads as the end, not as an error. */
        if (GetLastError() == ERROR_BROKEN_PIPE)
            return 0;
        *reason = strerror(errno);
        return -1;
    }
    return got;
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

unsigned HostProcessorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? (unsigned)info.dwNumberOfProcessors : 1;
}
