"""Builds the zelkimport extension: the library's sources become a static
archive (build_clib) that the module links, so the wheel needs nothing but
the system's zlib. The library's sources are read from the tree this folder
sits in, so build from the source tree (pip builds a local folder in place).
"""
import glob
import os
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_clib import build_clib
from setuptools.command.build_ext import build_ext

# setuptools takes paths relative to this folder, and runs here.
os.chdir(os.path.dirname(os.path.abspath(__file__)))
LIB = os.path.join("..", "ZelkImport")
ENCODER = os.path.join("..", "encoder")
HEADER = os.path.join(LIB, "include", "ZelkImport.h")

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


def library_sources():
    """Everything the shared library is made of on Linux: the portable files,
    the x86 paths where the tree has them, and the Linux platform layer (the
    Windows module entry stays out)."""
    sources = sorted(glob.glob(os.path.join(LIB, "*.cpp")))
    sources += sorted(glob.glob(os.path.join(LIB, "x86", "*.cpp")))
    sources = [s for s in sources if os.path.basename(s) != "dll_main.cpp"]
    return sources + [os.path.join(LIB, "platform", "linux.cpp")]


INCLUDE = [os.path.join(LIB, "include")]

# The same settings the CMake build gives the static archive: no exceptions
# or RTTI in the library, nothing visible but ReadString.
zelk_library = ("zelkimport_static", {
    "sources": library_sources(),
    "include_dirs": INCLUDE + [LIB],
    "macros": [("ZELKIMPORT_STATIC", None), ("ZELKIMPORT_BUILDING", None)],
    "cflags": ["-std=c++17", "-O2", "-fPIC", "-fno-exceptions", "-fno-rtti",
               "-fvisibility=hidden", "-fvisibility-inlines-hidden"],
})

core = Extension(
    "zelkimport._core",
    sources=[os.path.join("ext", "zelkimport_core.cpp"),
             os.path.join(ENCODER, "pack.cpp")],
    include_dirs=INCLUDE + [ENCODER],
    define_macros=[("ZELKIMPORT_STATIC", None)],
    libraries=["z", "pthread"],
    language="c++",
    extra_compile_args=["-std=c++17", "-O3", "-fvisibility=hidden",
                        "-fvisibility-inlines-hidden"],
    # The archive's ReadString stays inside the module: only PyInit is seen.
    extra_link_args=["-Wl,--exclude-libs,ALL"],
    depends=[HEADER] + glob.glob(os.path.join(LIB, "**", "*.h"), recursive=True)
    + [os.path.join(ENCODER, "pack.h")],
)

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


class BuildClib(build_clib):
    def build_libraries(self, libraries):
        objects_inside_build_tree(self.compiler)
        super().build_libraries(libraries)


class BuildExt(build_ext):
    def build_extensions(self):
        objects_inside_build_tree(self.compiler)
        super().build_extensions()


# A build tree outside the source tree when asked (the CMake build does).
options = {}
if os.environ.get("ZELK_PYTHON_BUILD_DIR"):
    out = os.path.abspath(os.environ["ZELK_PYTHON_BUILD_DIR"])
    options = {"build": {"build_base": os.path.join(out, "build")},
               "egg_info": {"egg_base": out}}

setup(
    version=library_version(),
    package_dir={"": "src"},
    packages=["zelkimport"],
    package_data={"zelkimport": ["*.pyi", "py.typed"]},
    libraries=[zelk_library],
    ext_modules=[core],
    options=options,
    cmdclass={"build_clib": BuildClib, "build_ext": BuildExt},
)
