/*
 * host_linux.cpp - the host's platform layer on Linux (POSIX calls), and its
 * entry point.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/file.h>

#include <atomic>
#include <string>
#include <vector>

#include "commands.h"
#include "host_platform.h"

namespace {

/* Set before a reader is signalled, so that its EINTR is told apart from one
 * of a stray signal. */
std::atomic<bool> g_interrupting{false};

void IgnoreSignal(int) {}

/* Standard descriptors the process was started without: the null device
 * holds their numbers, and they read and write as closed. */
bool g_closedStandard[3];

bool ClosedStandard(int fd)
{
    return fd >= 0 && fd <= 2 && g_closedStandard[fd];
}

} // namespace

void HostFillClosedStandardDescriptors()
{
    /* In order, so that open takes the lowest free number: the one closed. */
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got == fd)
            g_closedStandard[fd] = true;
        else if (got >= 0)
            close(got);
    }
}

int main(int argc, char **argv)
{
    HostFillClosedStandardDescriptors();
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
    if (ClosedStandard(fd)) {
        *reason = strerror(EBADF);
        return -1;
    }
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
    if (ClosedStandard(fd)) {
        *reason = strerror(EBADF);
        return false;
    }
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

namespace {

/* The temporary file a fatal signal removes. The name is written before
 * the flag is set and only read by the handler, so the handler needs no
 * lock (unlink is safe in a signal handler; a std::string would not be). */
char g_tempPath[PATH_MAX + 16];
volatile sig_atomic_t g_tempArmed = 0;

/* The signals that end a run from outside: a terminal's keys, a closed
 * terminal, kill, a closed pipe on standard error. */
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction g_before[kEndingCount];
bool g_caught[kEndingCount];

void RemoveTemporaryAndEnd(int signal)
{
    if (g_tempArmed)
        unlink(g_tempPath);
    /* SA_RESETHAND has put the default action back and SA_NODEFER leaves
     * the signal unblocked, so this ends the process as the signal itself
     * would have: the shell sees 128 + its number. */
    raise(signal);
}

/* A signal the process was started with ignored (nohup, a background job)
 * stays ignored. */
void CatchEndingSignals()
{
    for (size_t i = 0; i < kEndingCount; ++i) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = RemoveTemporaryAndEnd;
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        g_caught[i] = false;
        if (sigaction(kEndingSignals[i], nullptr, &g_before[i]) == 0 &&
            g_before[i].sa_handler != SIG_IGN)
            g_caught[i] = sigaction(kEndingSignals[i], &sa, nullptr) == 0;
    }
}

void ReleaseEndingSignals()
{
    g_tempArmed = 0;
    for (size_t i = 0; i < kEndingCount; ++i)
        if (g_caught[i])
            sigaction(kEndingSignals[i], &g_before[i], nullptr);
}

/* The folder a path is in, and its last name. */
void SplitPath(const std::string &path, std::string *folder, std::string *name)
{
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

/* The descriptor of this process that a name stands for (/dev/stdout,
 * /dev/fd/N, /proc/self/fd/N, however spelt), or -1. Such a name is a link
 * the kernel makes up: followed, it would lead to the pipe or file behind
 * the descriptor, which must be written through the descriptor itself
 * (its offset, its O_APPEND), never replaced. */
int DescriptorNamed(const std::string &path)
{
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr)
        return -1;
    char own[64];
    snprintf(own, sizeof own, "/proc/%ld/", (long)getpid());
    const size_t ownLength = strlen(own);
    const size_t realLength = strlen(real);
    if (strncmp(real, own, ownLength) != 0 || realLength < ownLength + 2 ||
        strcmp(real + realLength - 3, "/fd") != 0)
        return -1;
    /* /proc/PID/fd, or /proc/PID/task/TID/fd (/proc/thread-self/fd). */
    const char *middle = real + ownLength;
    if (strcmp(middle, "fd") != 0 && strncmp(middle, "task/", 5) != 0)
        return -1;
    return atoi(name.c_str());
}

/* Follows symlinks from `path` to what is to be written: a descriptor
 * (*descriptor >= 0), or the name of a file, a node, or nothing yet. */
bool ResolveOutput(const char *path, std::string *target, int *descriptor, const char **reason)
{
    std::string p = path;
    for (int hops = 0;; ++hops) {
        *descriptor = DescriptorNamed(p);
        if (*descriptor >= 0)
            return true;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            /* No file yet (or a dangling link's target): made new. */
            if (errno != ENOENT) {
                *reason = strerror(errno);
                return false;
            }
            *target = p;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = p;
            return true;
        }
        if (hops == 40) {
            *reason = strerror(ELOOP);
            return false;
        }
        std::string link((size_t)(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(p.c_str(), &link[0], link.size());
        if (n <= 0) {
            *reason = strerror(n < 0 ? errno : ENOENT);
            return false;
        }
        link.resize((size_t)n);
        if (link[0] == '/') {
            p = link;
        } else {
            const size_t slash = p.rfind('/');
            p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + link;
        }
    }
}

constexpr char kTempInfix[] = ".zelkimport-";
constexpr size_t kTempRandom = 6; /* mkostemp's XXXXXX */

/* Removes the temporary files a run to `target` left when it was ended by
 * force (SIGKILL, a power loss): those of its name that no run holds
 * locked. A live run's is locked from the moment it exists but for the
 * instant between its making and its lock; should it be taken then, that
 * run's rename fails and says so, and the target is kept. */
void RemoveLeftovers(const std::string &target, std::vector<std::string> *removed)
{
    std::string folder, name;
    SplitPath(target, &folder, &name);
    const std::string start = name + kTempInfix;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const struct dirent *entry = readdir(dir)) {
        const size_t length = strlen(entry->d_name);
        if (length != start.size() + kTempRandom ||
            strncmp(entry->d_name, start.c_str(), start.size()) != 0)
            continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlink(path.c_str()) == 0)
            removed->push_back(path);
        close(fd);
    }
    closedir(dir);
}

/* A reason that names the folder, for a file that cannot be made there
 * (/proc/version: the file is there, its folder takes no new one). */
char g_folderReason[PATH_MAX + 96];

const char *FolderReason(const std::string &target, int error)
{
    std::string folder, name;
    SplitPath(target, &folder, &name);
    snprintf(g_folderReason, sizeof g_folderReason, "cannot make a new file in its folder %s (%s)",
             folder.c_str(), strerror(error));
    return g_folderReason;
}

bool FileId(const struct stat &st, HostFileId *id)
{
    id->device = (uint64_t)st.st_dev;
    id->file = (uint64_t)st.st_ino;
    id->regular = S_ISREG(st.st_mode);
    return true;
}

} // namespace

bool HostFileIdOfPath(const char *utf8Path, HostFileId *id)
{
    struct stat st;
    if (stat(utf8Path, &st) == 0)
        return FileId(st, id);
    std::string folder, name;
    SplitPath(utf8Path, &folder, &name);
    if (errno != ENOENT || name.empty() || stat(folder.c_str(), &st) != 0)
        return false;
    FileId(st, id);
    id->regular = true; /* what -o or --report makes there */
    id->fresh = name;
    return true;
}

bool HostFileIdOfDescriptor(int fd, HostFileId *id)
{
    struct stat st;
    return !ClosedStandard(fd) && fstat(fd, &st) == 0 && FileId(st, id);
}

bool HostNamesOwnDescriptor(const char *utf8Path)
{
    std::string target;
    int descriptor = -1;
    const char *reason = "";
    return ResolveOutput(utf8Path, &target, &descriptor, &reason) && descriptor >= 0;
}

int HostOpenWriteThrough(const char *utf8Path, const char **reason)
{
    std::string target;
    int descriptor = -1;
    if (!ResolveOutput(utf8Path, &target, &descriptor, reason))
        return -1;
    if (descriptor >= 0) {
        const int fd = ClosedStandard(descriptor) ? -1 : fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            *reason = strerror(ClosedStandard(descriptor) ? EBADF : errno);
        return fd;
    }
    int fd;
    do {
        fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        *reason = strerror(errno);
    return fd;
}

bool HostOpenOutput(const char *utf8Path, HostOutput *out, const char **reason)
{
    int descriptor = -1;
    if (!ResolveOutput(utf8Path, &out->target, &descriptor, reason))
        return false;
    if (descriptor >= 0) {
        out->fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
        if (out->fd < 0) {
            *reason = strerror(errno);
            return false;
        }
        return true;
    }
    struct stat st;
    if (stat(out->target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *reason = strerror(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            /* A FIFO or a device takes the writes as they come: replaced
             * by a file, it would be lost (and /dev/null with it). */
            int fd;
            do {
                fd = open(out->target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                *reason = strerror(errno);
                return false;
            }
            out->fd = fd;
            return true;
        }
        /* Replaced only where it could have been written: renaming over a
         * file the user may not write would get round its mode. */
        if (access(out->target.c_str(), W_OK) != 0) {
            *reason = strerror(errno);
            return false;
        }
        out->replacing = true;
        out->mode = (uint32_t)(st.st_mode & 07777);
        out->owner = (int64_t)st.st_uid;
        out->group = (int64_t)st.st_gid;
    }
    out->temp = out->target + kTempInfix + std::string(kTempRandom, 'X');
    if (out->temp.size() >= sizeof g_tempPath) {
        *reason = strerror(ENAMETOOLONG);
        return false;
    }
    RemoveLeftovers(out->target, &out->removed);
    /* Caught before the file exists, so no moment leaves it behind. */
    CatchEndingSignals();
    memcpy(g_tempPath, out->temp.c_str(), out->temp.size() + 1);
    const int fd = mkostemp(g_tempPath, O_CLOEXEC);
    if (fd < 0) {
        *reason = FolderReason(out->target, errno);
        ReleaseEndingSignals();
        return false;
    }
    out->temp = g_tempPath;
    g_tempArmed = 1;
    out->fd = fd;
    /* Held until the process ends, however it ends: a later run tells a
     * leftover by its lock being free. */
    (void)flock(fd, LOCK_EX | LOCK_NB);
    /* mkstemp makes it 0600; a plain new file gets what the umask allows
     * (a replaced one gets the old one's mode at the end). */
    if (!out->replacing) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    return true;
}

bool HostCommitOutput(HostOutput *out, const char **reason)
{
    bool ok = true;
    if (out->temp.empty()) {
        if (close(out->fd) != 0) {
            *reason = strerror(errno);
            ok = false;
        }
        out->fd = -1;
        return ok;
    }
    if (out->replacing) {
        /* The owner first, as a change of owner clears the set-ID bits.
         * Only root may give a file away; a group the user is in will do
         * otherwise, and failing both the file is the user's. */
        if (fchown(out->fd, (uid_t)out->owner, (gid_t)out->group) != 0)
            (void)!fchown(out->fd, (uid_t)-1, (gid_t)out->group);
        fchmod(out->fd, (mode_t)out->mode);
    }
    /* On the disk before it takes the name: renamed first, a power loss
     * could leave the target empty. */
    int error = fsync(out->fd) == 0 ? 0 : errno;
    if (close(out->fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(out->temp.c_str(), out->target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        *reason = strerror(error);
        unlink(out->temp.c_str());
        ok = false;
    } else {
        /* The rename itself is in the folder. A folder that cannot be
         * flushed (some file systems refuse) leaves it as the system keeps
         * it: the file is whole under either name. */
        std::string folder, name;
        SplitPath(out->target, &folder, &name);
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)fsync(dir);
            close(dir);
        }
    }
    ReleaseEndingSignals();
    out->fd = -1;
    out->temp.clear();
    return ok;
}

void HostDiscardOutput(HostOutput *out)
{
    close(out->fd);
    if (!out->temp.empty())
        unlink(out->temp.c_str());
    ReleaseEndingSignals();
    out->fd = -1;
    out->temp.clear();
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
