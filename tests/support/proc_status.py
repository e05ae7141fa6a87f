"""proc_status.py - a number of this process's /proc/self/status (Threads,
VmRSS, RssAnon in KiB, ...), for tests that hold a front end to what it
leaves behind."""

_NONE = object()


def proc_status(field, missing=_NONE):
    """The first number of `field`'s line; `missing` where the kernel gives
    no such line (else RuntimeError)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    if missing is _NONE:
        raise RuntimeError(f"no {field} in /proc/self/status")
    return missing
