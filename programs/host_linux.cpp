/*
 * host_linux.cpp - the host's platform layer on Linux (POSIX calls), and its
 * entry point.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_platform.h"

int main(int argc, char **argv)
{
    return HostMain(argc, argv);
}

void HostReleaseText(ZelkUnit *text)
{
    /* The C library's heap is the process heap the library allocates on. */
    free(text);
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
        if (errno != EINTR) {
            *reason = strerror(errno);
            return -1;
        }
    }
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

unsigned HostProcessorCount()
{
    /* The processors this process may run on, which under a CPU mask or a
     * container's limit can be fewer than the machine has. */
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (unsigned)online : 1;
}
