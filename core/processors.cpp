/*
 * processors.cpp - the processor count, per platform.
 */
#include "processors.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__wasi__)
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace zelk {

unsigned ProcessorCount()
{
#if defined(_WIN32)
    /* The process's affinity mask, as on Linux: GetSystemInfo counts the
     * machine's processors whatever the process may use. */
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? (unsigned)info.dwNumberOfProcessors : 1;
#elif defined(__wasi__)
    /* A WebAssembly module runs on its host's one thread. */
    return 1;
#else
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (unsigned)online : 1;
#endif
}

} // namespace zelk
