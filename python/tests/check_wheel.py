#!/usr/bin/env python3
"""check_wheel.py - the wheel as docs/python.md builds it, offline, with what
Debian ships: its metadata says MIT and it carries the project's LICENSE;
and its virtual-environment route (Debian's setuptools and wheel
from /usr/share/python-wheels, then this folder) builds and runs on every
interpreter at hand, 3.12 and 3.13 (no distutils) included.

usage: check_wheel.py [PYTHON...]
  The interpreters to try the route with: by default the one running this
  and python3.10 to python3.13 on PATH, those of them that run.
Builds go to a temporary folder, never into the source tree.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.dirname(HERE)
LICENSE = os.path.join(os.path.dirname(PACKAGE), "LICENSE")
WHEELS = "/usr/share/python-wheels"
SAMPLE = "4B64486248660000049A0127"

sys.path.insert(0, os.path.join(os.path.dirname(PACKAGE), "tests", "support"))
import soft_check  # noqa: E402
from soft_check import FAILURES  # noqa: E402


def check(condition, message):
    return soft_check.check(condition, message, say=True)


def run(args, build_dir, **kwargs):
    env = dict(os.environ, ZELK_PYTHON_BUILD_DIR=build_dir, PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_NO_INPUT="1")
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=900, **kwargs)


def runs(python):
    try:
        p = subprocess.run([python, "-c", "import sys; print(sys.version_info >= (3, 10))"],
                           capture_output=True, text=True, timeout=60)
    except OSError:
        return False
    return p.returncode == 0 and p.stdout.strip() == "True"


def check_wheel(tmp):
    out = os.path.join(tmp, "dist")
    p = run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index",
             "--no-deps", "-w", out, PACKAGE], os.path.join(tmp, "wheel-build"))
    if not check(p.returncode == 0, f"pip wheel failed: {p.stderr[-2000:]}"):
        return
    wheel = glob.glob(os.path.join(out, "zelkimport-*.whl"))
    if not check(len(wheel) == 1, f"wheels made: {wheel}"):
        return
    with zipfile.ZipFile(wheel[0]) as z:
        names = z.namelist()
        metadata = [n for n in names if n.endswith(".dist-info/METADATA")]
        text = z.read(metadata[0]).decode() if metadata else ""
        check("License: MIT" in text.splitlines(), "the wheel's metadata does not say MIT")
        check("Classifier: License :: OSI Approved :: MIT License" in text.splitlines(),
              "the wheel's metadata has no MIT classifier")
        licence = [n for n in names if n.endswith(".dist-info/LICENSE")]
        with open(LICENSE, "rb") as f:
            check(licence and z.read(licence[0]) == f.read(),
                  "the wheel does not carry the project's LICENSE")
    print("wheel:", os.path.basename(wheel[0]))


def check_venv_route(python, tmp):
    env_dir = os.path.join(tmp, "venv")
    p = subprocess.run([python, "-m", "venv", env_dir], capture_output=True, text=True,
                       timeout=300)
    if not check(p.returncode == 0, f"{python}: python -m venv failed: {p.stderr[-500:]}"):
        return
    pip = [os.path.join(env_dir, "bin", "python"), "-m", "pip"]
    wheels = sorted(glob.glob(os.path.join(WHEELS, "setuptools-*.whl")) +
                    glob.glob(os.path.join(WHEELS, "wheel-*.whl")))
    p = run(pip + ["install", "--no-index"] + wheels, os.path.join(tmp, "build"))
    if not check(p.returncode == 0, f"{python}: Debian's wheels: {p.stderr[-1000:]}"):
        return
    p = run(pip + ["install", "--no-build-isolation", "--no-index", PACKAGE],
            os.path.join(tmp, "build"))
    if not check(p.returncode == 0, f"{python}: the package did not build: {p.stderr[-2000:]}"):
        return
    p = subprocess.run([os.path.join(env_dir, "bin", "python"), "-c",
                        f"import zelkimport; print(zelkimport.decode('{SAMPLE}'))"],
                       capture_output=True, text=True, timeout=60)
    check(p.stdout.strip() == "abc", f"{python}: the package does not decode: {p.stderr}")
    print("venv route:", python, "ok" if p.stdout.strip() == "abc" else "FAILED")


def main():
    if not glob.glob(os.path.join(WHEELS, "setuptools-*.whl")):
        print(f"SKIP: no setuptools wheel in {WHEELS} (python3-setuptools-whl)")
        return 77
    pythons = sys.argv[1:] or [sys.executable] + [
        p for p in (shutil.which(f"python3.{m}") for m in range(10, 14)) if p]
    with tempfile.TemporaryDirectory() as tmp:
        check_wheel(tmp)
        seen = set()
        for python in pythons:
            if not runs(python):
                continue
            version = subprocess.run([python, "-c", "import sys; print(sys.version.split()[0])"],
                                     capture_output=True, text=True).stdout.strip()
            if version in seen:
                continue
            seen.add(version)
            with tempfile.TemporaryDirectory(dir=tmp) as one:
                check_venv_route(python, one)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
