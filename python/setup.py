"""Builds corvell._corvell against the C library libcorvell.so.1.

Where the library is: CORVELL_INCLUDE_DIR and CORVELL_LIBRARY_DIR when set,
else what pkg-config says of corvell (an installed library), else this
checkout's include/ and build/native/src/CApi (cmake --build --preset native).
The library's directory is written into the module as its run path, so the
module finds the library it was built against without LD_LIBRARY_PATH.
"""
import os
import shutil
import subprocess

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))


def pkg_config(*args):
    if shutil.which("pkg-config") is None:
        return None
    done = subprocess.run(["pkg-config", *args, "corvell"], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def library_dirs():
    include = os.environ.get("CORVELL_INCLUDE_DIR")
    library = os.environ.get("CORVELL_LIBRARY_DIR")
    if include and library:
        return include, library
    include = pkg_config("--variable=includedir")
    library = pkg_config("--variable=libdir")
    if include and library:
        return include, library
    checkout = os.path.dirname(here)
    include = os.path.join(checkout, "include")
    library = os.path.join(checkout, "build", "native", "src", "CApi")
    if os.path.exists(os.path.join(library, "libcorvell.so")):
        return include, library
    raise SystemExit(
        "corvell: cannot find libcorvell.so: install it (cmake --install), build it "
        "(cmake --preset native && cmake --build --preset native), or set "
        "CORVELL_INCLUDE_DIR and CORVELL_LIBRARY_DIR"
    )


include_dir, library_dir = library_dirs()
library_dir = os.path.realpath(library_dir)

setup(
    ext_modules=[
        Extension(
            "corvell._corvell",
            sources=["corvell/_corvell.c"],
            include_dirs=[include_dir],
            library_dirs=[library_dir],
            runtime_library_dirs=[library_dir],
            libraries=["corvell"],
            extra_compile_args=["-O2", "-Wall", "-Wextra", "-Wno-missing-field-initializers"],
        )
    ],
)
