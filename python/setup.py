"""Builds the zelkimport extension: the library's sources and the front ends'
core become static archives (build_clib) that the module links, with the
patched libdeflate the library inflates with, so the wheel needs nothing but
the system's zlib. What they are made of, and with which flags, is read from
the list files the CMake build reads too (ZelkImport/sources.list,
core/sources.list), in the tree this folder sits in (pip builds a local
folder in place), or in zelk/ of a source distribution, which carries the
same files. The patched libdeflate is made in the build folder by
cmake/libdeflate.cmake (CMake in script mode), as for every build; the
environment's ZELK_LIBDEFLATE_SOURCE names libdeflate's release (a folder or
a tarball) where the tree has none.

ZELK_WITH_SIMD=OFF in the environment builds the plain forms only, in the
library, the core and libdeflate, as CMake's option of that name does.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_clib import build_clib
from setuptools.command.build_ext import build_ext
from setuptools.command.install import install

# setuptools takes paths relative to this folder, and runs here.
os.chdir(os.path.dirname(os.path.abspath(__file__)))
# A source distribution carries the tree's parts in zelk/.
ROOT = "zelk" if os.path.isdir(os.path.join("zelk", "ZelkImport")) else ".."
LIB = os.path.join(ROOT, "ZelkImport")
CORE = os.path.join(ROOT, "core")
HEADER = os.path.join(LIB, "include", "ZelkImport.h")
LIB_LIST = os.path.join(LIB, "sources.list")
CORE_LIST = os.path.join(CORE, "sources.list")

if not os.path.exists(HEADER):
    sys.exit(f"zelkimport: {HEADER} not found; build from the ZelkImport source tree")
if sys.platform == "win32":
    sys.exit("zelkimport: the Python package is built for Linux only")


def library_version():
    """The release as the public header writes it, the one place it is kept."""
    with open(HEADER, encoding="utf-8") as f:
        text = f.read()
    parts = [re.search(rf"^#define ZELKIMPORT_VERSION_{p} (\d+)$", text, re.M)
             for p in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        sys.exit(f"zelkimport: no ZELKIMPORT_VERSION_MAJOR/MINOR/PATCH in {HEADER}")
    return ".".join(m.group(1) for m in parts)


class ListFile:
    """A list file's NAME = words lines. make includes these files as they
    are, so a # starts a comment wherever it stands."""

    def __init__(self, path):
        self.path = path
        self.names = {}
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                m = re.fullmatch(r"([A-Z_0-9]+)\s*=\s*(.*)", line)
                if not m:
                    sys.exit(f"zelkimport: {path}:{number}: not a NAME = words line")
                self.names[m.group(1)] = m.group(2).split()

    def __getitem__(self, name):
        if name not in self.names:
            sys.exit(f"zelkimport: {self.path} has no {name}")
        return self.names[name]

    def paths(self, *names):
        """The files the lists name, relative to the list's folder."""
        folder = os.path.dirname(self.path)
        return [os.path.join(folder, s) for name in names for s in self[name]]


def macros(words):
    return [tuple(w.split("=", 1)) if "=" in w else (w, None) for w in words]


def simd_wanted():
    """ZELK_WITH_SIMD as CMake reads a boolean; unset or empty is its default, ON."""
    value = os.environ.get("ZELK_WITH_SIMD", "").strip().upper()
    if value in ("", "ON", "1", "YES", "TRUE", "Y"):
        return True
    if value in ("OFF", "0", "NO", "FALSE", "N", "IGNORE", "NOTFOUND") or \
            value.endswith("-NOTFOUND"):
        return False
    sys.exit(f"zelkimport: ZELK_WITH_SIMD={os.environ['ZELK_WITH_SIMD']} is not ON or OFF")


lib_list = ListFile(LIB_LIST)
core_list = ListFile(CORE_LIST)
LIB_SOURCES = lib_list.paths("ZELK_LIB_SOURCES", "ZELK_LIB_SOURCES_LINUX")
CORE_SOURCES = core_list.paths("ZELK_CORE_SOURCES")
# A build tree outside the source tree when asked (the CMake build does).
BUILD_DIR = os.environ.get("ZELK_PYTHON_BUILD_DIR")
BUILD_BASE = os.path.join(os.path.abspath(BUILD_DIR), "build") if BUILD_DIR else "build"
LIBDEFLATE_DIR = os.path.join(BUILD_BASE, "libdeflate")
LIBDEFLATE_SOURCES = [os.path.join(LIBDEFLATE_DIR, s) for s in
                      lib_list["ZELK_LIBDEFLATE_SOURCES"] + core_list["ZELK_CORE_LIBDEFLATE_SOURCES"]]
if subprocess.call([os.environ.get("CMAKE", "cmake"), f"-DZELK_LIBDEFLATE_OUT={LIBDEFLATE_DIR}", "-P",
                    os.path.join(ROOT, "cmake", "libdeflate.cmake")]) != 0:
    sys.exit("zelkimport: cannot make the patched libdeflate (cmake/libdeflate.cmake)")
EXT_SOURCES = [os.path.join("ext", s) for s in ("module.cpp", "pipeline.cpp", "units.cpp")]
OPTIMIZE = lib_list["ZELK_OPTIMIZE"]
VISIBILITY = lib_list["ZELK_VISIBILITY_FLAGS"]
SIMD_MACROS = [] if simd_wanted() else macros(lib_list["ZELK_NO_SIMD_DEFINES"])
# The headers are named by no list; a change to one must still rebuild what
# includes it, since setuptools compares file times only.
LIB_HEADERS = sorted(glob.glob(os.path.join(LIB, "**", "*.h"), recursive=True))
CORE_HEADERS = sorted(glob.glob(os.path.join(CORE, "*.h")))
EXT_HEADERS = [os.path.join("ext", h) for h in ("pipeline.h", "units.h")]
# Every piece links statically into the module.
STATIC = [("ZELKIMPORT_STATIC", None)]
CXX = ["-std=c++17", "-fPIC"] + OPTIMIZE + VISIBILITY

# The same settings the CMake build gives the static archive: the list's
# definitions and flags (no exceptions or RTTI in the library, nothing
# visible but ReadString).
zelk_library = ("zelkimport_static", {
    "sources": LIB_SOURCES,
    "include_dirs": [os.path.join(LIB, "include"), LIB, LIBDEFLATE_DIR],
    "macros": STATIC + macros(lib_list["ZELK_LIB_DEFINES"]) + SIMD_MACROS,
    "cflags": CXX + lib_list["ZELK_LIB_FLAGS"],
    "obj_deps": {"": LIB_HEADERS + [LIB_LIST]},
})

# The inflater's C files and the packer's compressor, as the CMake build
# compiles them.
zelk_libdeflate = ("zelk_libdeflate", {
    "sources": LIBDEFLATE_SOURCES,
    "include_dirs": [LIBDEFLATE_DIR],
    "macros": SIMD_MACROS,
    "cflags": ["-fPIC"] + OPTIMIZE + lib_list["ZELK_LIBDEFLATE_FLAGS"],
    "obj_deps": {"": [LIB_LIST, CORE_LIST]},
})

# The core keeps exceptions: the packer takes std::bad_alloc as running out
# of memory.
zelk_core = ("zelk_core", {
    "sources": CORE_SOURCES,
    "include_dirs": [CORE, os.path.join(LIB, "include"), LIBDEFLATE_DIR],
    "macros": STATIC + SIMD_MACROS,
    "cflags": CXX,
    "obj_deps": {"": CORE_HEADERS + [HEADER, LIB_LIST, CORE_LIST]},
})

# The module sees the core through its C interface (include/zelk_core.h)
# alone, as every binding does; the core's archive is linked in.
core = Extension(
    "zelkimport._core",
    sources=EXT_SOURCES,
    include_dirs=[os.path.join(CORE, "include")],
    define_macros=[("ZELK_CORE_STATIC", None)],
    # The core calls ReadString and zlib, so it comes first for the linker,
    # then the library, then what the library calls.
    libraries=["zelk_core", "zelkimport_static", "zelk_libdeflate", "z", "pthread"],
    language="c++",
    extra_compile_args=CXX,
    # The archives' symbols stay inside the module: only PyInit is seen.
    extra_link_args=["-Wl,--exclude-libs,ALL"],
    # The archives are rebuilt before the module, but the module is relinked
    # only when something it depends on is newer than it.
    depends=EXT_HEADERS + CORE_HEADERS + LIB_HEADERS + LIB_SOURCES + CORE_SOURCES
    + [LIB_LIST, CORE_LIST],
)

# Everything that goes into an object besides the files. When it changes
# (the SIMD switch, a list's flags), setuptools would keep the objects made
# with the old settings, which are newer than their sources: they go.
SETTINGS = repr([zelk_library, zelk_libdeflate, zelk_core, core.define_macros, core.extra_compile_args,
                 core.libraries])


def objects_inside_build_tree(compiler):
    """Objects of ../ sources would land beside the build folder (and fail
    where it does not exist yet): name them by a path that stays inside."""
    plain = compiler.object_filenames

    def object_filenames(sources, *args, **kwargs):
        inside = [os.path.join(*["_up" if p == os.pardir else p
                                 for p in os.path.normpath(s).split(os.sep)])
                  for s in sources]
        return plain(inside, *args, **kwargs)

    compiler.object_filenames = object_filenames


class Build(build):
    def run(self):
        record = os.path.join(self.build_base, "zelk-settings")
        try:
            with open(record, encoding="utf-8") as f:
                same = f.read() == SETTINGS
        except OSError:
            same = False
        if not same:
            for built in (self.build_temp, self.build_platlib):
                shutil.rmtree(built, ignore_errors=True)
        super().run()
        os.makedirs(self.build_base, exist_ok=True)
        with open(record, "w", encoding="utf-8") as f:
            f.write(SETTINGS)


class BuildClib(build_clib):
    def build_libraries(self, libraries):
        objects_inside_build_tree(self.compiler)
        super().build_libraries(libraries)


class BuildExt(build_ext):
    def build_extensions(self):
        objects_inside_build_tree(self.compiler)
        super().build_extensions()


class Install(install):
    """Debian's setuptools (python3-setuptools, and the wheel of it in
    /usr/share/python-wheels that a virtual environment takes) asks the
    install command for install_layout and prefix_option, which only
    Debian's own Python's distutils has: on any other Python (3.12 and later
    have no distutils) the wheel would not build."""

    def initialize_options(self):
        super().initialize_options()
        for debian_only in ("install_layout", "prefix_option"):
            if not hasattr(self, debian_only):
                setattr(self, debian_only, None)


options = {}
if BUILD_DIR:
    options = {"build": {"build_base": BUILD_BASE},
               "egg_info": {"egg_base": os.path.abspath(BUILD_DIR)}}

setup(
    version=library_version(),
    package_dir={"": "src"},
    packages=["zelkimport"],
    package_data={"zelkimport": ["*.pyi", "py.typed"]},
    libraries=[zelk_library, zelk_libdeflate, zelk_core],
    ext_modules=[core],
    options=options,
    cmdclass={"build": Build, "build_clib": BuildClib, "build_ext": BuildExt,
              "install": Install},
)
