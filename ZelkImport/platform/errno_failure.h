/*
 * errno_failure.h - the last error as POSIX hosts read it, for the platform
 * layers whose C library keeps errno (Linux, WebAssembly's wasi-libc).
 */
#ifndef ZELKIMPORT_ERRNO_FAILURE_H
#define ZELKIMPORT_ERRNO_FAILURE_H

#include <errno.h>

#include "platform.h"

static inline void SetErrnoForFailure(PlatformFailure cause)
{
    switch (cause) {
    case kFailureNoMemory:
        errno = ENOMEM;
        break;
    case kFailureTooLong:
        errno = EOVERFLOW;
        break;
    case kFailureMalformed:
    case kFailureBadArgument:
        errno = EINVAL;
        break;
    }
}

#endif
