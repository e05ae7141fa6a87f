#!/usr/bin/env python3
"""web_page_memory.py - the decode page decoding a large CSV (100 MB by
default) in headless Chromium, and how much memory the tab takes meanwhile.

The file is made once (bulk_decode.py's texts and seed, as a CSV with an id,
the packed text and a note) under build/bench-data/. The page is served and
driven as the browser test does it (web/tests/page_session.py); while the
worker decodes, every Chromium process's resident and proportional set
sizes (/proc/PID/smaps_rollup) are sampled every 50 ms. The tab is its
renderer process, which runs the page and its worker; the browser process,
which keeps the Blob parts of the output, is reported beside it.

usage: /usr/bin/python3 benchmarks/web_page_memory.py SITE_DIR [--mb 100]
"""
import argparse
import os
import random
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "web", "tests"))
from bulk_decode import make_text, text_length  # noqa: E402
from page_session import PageSession  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402


def csv_file(mb, seed=2024):
    path = os.path.join(ROOT, "build", "bench-data", f"page_{mb}mb.csv")
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    rng = random.Random(seed)
    target = mb * 1000 * 1000
    size = 0
    with open(path + ".part", "w", encoding="ascii", newline="") as f:
        f.write("id,payload,note\r\n")
        i = 0
        while size < target:
            i += 1
            raw = make_text(rng, text_length(rng)).encode("utf-16-le", "surrogatepass")
            line = f"{i},{zlib.compress(raw, rng.choice((1, 6, 9)))[2:].hex().upper()},n{i}\r\n"
            f.write(line)
            size += len(line)
    os.replace(path + ".part", path)
    return path


def memory(pid):
    """Rss and Pss of a process, in bytes."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    values[key] = int(rest.split()[0]) * 1024
    except OSError:
        return None
    return values


def chromium_processes(root):
    """The browser process (the driver's child) and its descendants, by kind."""
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            # Chromium's children rewrite their command line into one string.
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").split()
        except OSError:
            continue
        kids.setdefault(ppid, []).append((int(pid), cmd))
    found = {}
    stack = [root]
    while stack:
        for pid, cmd in kids.get(stack.pop(), []):
            kind = next((a.decode().split("=", 1)[1] for a in cmd if a.startswith(b"--type=")),
                        "browser" if cmd and cmd[0].endswith(b"/chromium") else None)
            if kind is not None:
                found.setdefault(kind, []).append(pid)
            stack.append(pid)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("site")
    ap.add_argument("--mb", type=int, default=100)
    args = ap.parse_args()
    path = csv_file(args.mb)
    size = os.path.getsize(path)
    out = os.path.join(ROOT, "build", "bench-page")
    os.makedirs(out, exist_ok=True)
    page = PageSession(args.site, out)
    try:
        page.open()
        procs = chromium_processes(page.driver.service.process.pid)
        renderers = procs.get("renderer", [])
        browsers = procs.get("browser", [])

        def sample():
            # Each renderer apart (the empty first tab has one too), and
            # the browser process.
            return [memory(p) or {"Rss": 0, "Pss": 0} for p in renderers + browsers]

        base = sample()
        page.find("#pick").send_keys(path)
        page.wait(lambda d: len(Select(page.find("#column")).options) == 3)
        Select(page.find("#column")).select_by_value("1")
        peak = [dict(m) for m in base]
        t0 = time.time()
        page.find("#start").click()
        while not page.find("#download").is_displayed():
            for p, m in zip(peak, sample()):
                p["Rss"] = max(p["Rss"], m["Rss"])
                p["Pss"] = max(p["Pss"], m["Pss"])
            time.sleep(0.05)
        seconds = time.time() - t0
        counts = page.find("#counts").text
        page.screenshot("page-100mb.png")
    finally:
        page.close()
    mib = 1024 * 1024
    n = len(renderers)
    # The tab's renderer is the one that grew while the file was decoded.
    tab = max(range(n), key=lambda i: peak[i]["Rss"] - base[i]["Rss"])
    browser_base = sum(m["Rss"] for m in base[n:])
    browser_peak = sum(m["Rss"] for m in peak[n:])
    print(f"file: {size / 1e6:.1f} MB ({path}); {counts}; {seconds:.1f} s, "
          f"{size / 1e6 / seconds:.1f} MB/s in the page")
    print(f"the tab's renderer (the page and its worker): RSS {base[tab]['Rss'] / mib:.0f} MiB "
          f"before, peak {peak[tab]['Rss'] / mib:.0f} MiB = {peak[tab]['Rss'] / size:.2f} x the "
          f"file (target: at most 4 x); PSS peak {peak[tab]['Pss'] / mib:.0f} MiB; the other "
          f"{n - 1} renderer(s) grew by at most "
          f"{max([peak[i]['Rss'] - base[i]['Rss'] for i in range(n) if i != tab] or [0]) / mib:.0f} MiB")
    print(f"browser process (keeps the output's Blob parts): RSS {browser_base / mib:.0f} MiB "
          f"before, peak {browser_peak / mib:.0f} MiB; tab and browser together "
          f"{(peak[tab]['Rss'] + browser_peak) / size:.2f} x the file")


if __name__ == "__main__":
    main()
