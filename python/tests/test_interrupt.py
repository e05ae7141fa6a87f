"""test_interrupt.py - Ctrl+C reaches Python while the extension works.

Python runs its signal handlers only on the main thread, and only when
asked; the extension asks in short slices while it waits and decodes, so
a KeyboardInterrupt comes within a fraction of a second at any `jobs`,
every thread joined. The bounds here are generous (2 s) against runs that
would take far longer if the signal waited for the work; the latency
itself (tens of milliseconds) is measured by benchmarks/README.md's run.
"""
import os
import signal
import sys
import threading
import time
import zlib

import pytest

import zelkimport

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests", "support"))
from proc_status import proc_status  # noqa: E402


def printable(count, seed):
    """`count` printable ASCII characters, made fast."""
    raw = bytes(b % 95 + 32 for b in random_bytes(count, seed))
    return raw.decode("ascii")


def random_bytes(count, seed):
    import random
    return random.Random(seed).randbytes(count)


def failing_at_the_end(text):
    """A packed text that inflates whole, then fails its checksum: all the
    work of a decode, and no result to hold."""
    packed = zlib.compress(text.encode("utf-16-le"), 1)[2:].hex().upper()
    return packed[:-1] + ("0" if packed[-1] != "0" else "1")


SLOW = failing_at_the_end(printable(950_000, 1))  # about 1.9 MB of digits


def os_threads():
    return proc_status("Threads", 0)


def resident_mib():
    return proc_status("VmRSS", 0) / 1024


class Interrupter:
    """Sends this process SIGINT after `delay` seconds, from a thread."""

    def __init__(self, delay):
        self.sent = None
        self.thread = threading.Thread(target=self._fire, args=(delay,))

    def _fire(self, delay):
        time.sleep(delay)
        self.sent = time.monotonic()
        os.kill(os.getpid(), signal.SIGINT)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.thread.join()
        return False

    def latency(self):
        return time.monotonic() - self.sent


def seconds_per_value(values, jobs):
    start = time.monotonic()
    zelkimport.decode_many(values, jobs=jobs, errors="none")
    return (time.monotonic() - start) / len(values)


@pytest.mark.parametrize("jobs", [1, 4, None])
def test_decode_many_hears_ctrl_c(jobs):
    # Enough values for at least 10 s of work at this many threads.
    per_value = seconds_per_value([SLOW] * 40, jobs)
    count = max(3000, int(10 / per_value))
    before = os_threads()
    for _ in range(3):
        with pytest.raises(KeyboardInterrupt), Interrupter(0.3) as interrupter:
            zelkimport.decode_many([SLOW] * count, jobs=jobs, errors="none")
        latency = interrupter.latency()
        assert latency < 2.0, f"KeyboardInterrupt {latency:.2f} s after SIGINT"
        assert os_threads() == before, "a decoding thread outlived the call"


def test_interrupted_runs_leave_nothing_behind():
    """Decoded texts in flight when the signal comes are given back."""
    text = printable(20_000, 2)
    value = zlib.compress(text.encode("utf-16-le"), 1)[2:].hex().upper()
    count = max(50_000, int(10 / seconds_per_value([value] * 2000, 4)))

    def one_round():
        with pytest.raises(KeyboardInterrupt), Interrupter(0.2):
            zelkimport.decode_many([value] * count, jobs=4)

    for _ in range(2):
        one_round()
    settled = resident_mib()
    for _ in range(10):
        one_round()
    assert resident_mib() - settled < 64, "memory grows with each interrupted run"
    assert zelkimport.decode_many([value] * 3, jobs=4) == [text] * 3


def test_one_long_decode_hears_ctrl_c():
    """A value long enough to take a while is decoded on a thread of its
    own, which the signal leaves behind to finish and give back alone."""
    value = failing_at_the_end(printable(20_000_000, 3))
    before = os_threads()
    start = time.monotonic()
    with pytest.raises(zelkimport.DecodeError):
        zelkimport.decode(value)
    took = time.monotonic() - start
    if took < 0.2:
        pytest.skip(f"a decode of {len(value)} digits takes only {took:.2f} s here")
    with pytest.raises(KeyboardInterrupt), Interrupter(0.02) as interrupter:
        zelkimport.decode(value)
    assert interrupter.latency() < took / 2, (
        f"KeyboardInterrupt {interrupter.latency():.2f} s after SIGINT, "
        f"for a decode of {took:.2f} s")
    # The thread left behind ends on its own.
    deadline = time.monotonic() + 30
    while os_threads() > before and time.monotonic() < deadline:
        time.sleep(0.05)
    assert os_threads() == before
