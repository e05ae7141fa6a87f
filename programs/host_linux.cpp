/*
 * host_linux.cpp - the host's platform layer on Linux (POSIX calls), and its
 * entry point.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "commands.h"
#include "host_platform.h"

namespace {

/* Set before a reader is signalled, so that its EINTR is told apart from one
 * of a stray signal. */
std::atomic<bool> g_interrupting{false};

void IgnoreSignal(int) {}

} // namespace

int main(int argc, char **argv)
{
    /* The signal that breaks a blocked read: caught (so not fatal) and
     * without SA_RESTART (so read returns EINTR). */
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = IgnoreSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    return HostMain(argc, argv);
}

int HostOpenRead(const char *utf8Path, const char **reason)
{
    int fd;
    do {
        fd = open(utf8Path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        *reason = strerror(errno);
    return fd;
}

void HostClose(int fd)
{
    close(fd);
}

int64_t HostRead(int fd, void *buffer, size_t bytes, const char **reason)
{
    for (;;) {
        const ssize_t got = read(fd, buffer, bytes);
        if (got >= 0)
            return got;
        if (errno == EINTR && g_interrupting.load()) {
            *reason = "interrupted";
            return -1;
        }
        if (errno != EINTR) {
            *reason = strerror(errno);
            return -1;
        }
    }
}

bool HostInputReady(int fd, int waitMs)
{
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, waitMs);
    } while (n < 0 && errno == EINTR && !g_interrupting.load());
    return n != 0; /* an error: let the read tell */
}

bool HostWrite(int fd, const char *bytes, size_t length, const char **reason)
{
    while (length > 0) {
        const ssize_t put = write(fd, bytes, length);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            *reason = strerror(errno);
            return false;
        }
        bytes += put;
        length -= (size_t)put;
    }
    return true;
}

int HostCreateTemporary(const char *utf8Path, std::string *tempPath, const char **reason)
{
    *tempPath = std::string(utf8Path) + ".XXXXXX";
    const int fd = mkostemp(&(*tempPath)[0], O_CLOEXEC);
    if (fd < 0) {
        *reason = strerror(errno);
        return -1;
    }
    /* mkstemp makes it 0600; a plain new file gets what the umask allows. */
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

bool HostCommitTemporary(int fd, const std::string &tempPath, const char *utf8Path,
                         const char **reason)
{
    if (close(fd) != 0 || rename(tempPath.c_str(), utf8Path) != 0) {
        *reason = strerror(errno);
        unlink(tempPath.c_str());
        return false;
    }
    return true;
}

void HostDiscardTemporary(int fd, const std::string &tempPath)
{
    close(fd);
    unlink(tempPath.c_str());
}

int64_t HostRegularFileSize(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return (int64_t)st.st_size;
}

bool HostIsTerminal(int fd)
{
    return isatty(fd) == 1;
}

uintptr_t HostReaderEnter()
{
    return (uintptr_t)pthread_self();
}

void HostInterruptReader(uintptr_t reader)
{
    g_interrupting.store(true);
    pthread_kill((pthread_t)reader, SIGUSR1);
}

void HostReaderLeave(uintptr_t) {}
