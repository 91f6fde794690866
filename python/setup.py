"""Builds corvell._corvell against the C library libcorvell.so.1.

Where the library is: CORVELL_INCLUDE_DIR and CORVELL_LIBRARY_DIR when set,
else what pkg-config says of corvell (an installed library), else this
checkout's include/ and build/native/src/CApi (cmake --build --preset native).

How the module finds it at run time (CORVELL_LIBRARY):
  bundled  (the default) libcorvell.so.1 is copied into the package beside
           the module, whose run path is $ORIGIN: the installed package (or
           the wheel) needs nothing else, wherever it lies.
  system   the module links the library by its soname alone, with no run
           path: for a system package that depends on the library's package.
No absolute path of the build machine is written into the module.

The version is the project's one (project(... VERSION) in the top
CMakeLists.txt), or CORVELL_VERSION where the tree is not at hand; the build
writes it into corvell/_version.py.
"""
import os
import atexit
import re
import shutil
import subprocess
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

here = os.path.dirname(os.path.abspath(__file__))
checkout = os.path.dirname(here)
soname = "libcorvell.so.1"


def project_version():
    version = os.environ.get("CORVELL_VERSION")
    if version:
        return version
    try:
        with open(os.path.join(checkout, "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"project\(\s*Corvell\s+VERSION\s+([0-9.]+)", f.read())
    except OSError:
        found = None
    if not found:
        raise SystemExit("corvell: no version: set CORVELL_VERSION or build from the source tree")
    return found.group(1)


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
    include = os.path.join(checkout, "include")
    library = os.path.join(checkout, "build", "native", "src", "CApi")
    if os.path.exists(os.path.join(library, "libcorvell.so")):
        return include, library
    raise SystemExit(
        "corvell: cannot find libcorvell.so: install it (cmake --install), build it "
        "(cmake --preset native && cmake --build --preset native), or set "
        "CORVELL_INCLUDE_DIR and CORVELL_LIBRARY_DIR"
    )


version = project_version()
include_dir, library_dir = library_dirs()
library_dir = os.path.realpath(library_dir)
mode = os.environ.get("CORVELL_LIBRARY", "bundled")
if mode not in ("bundled", "system"):
    raise SystemExit(f"corvell: CORVELL_LIBRARY must be bundled or system, not {mode!r}")


class BuildPy(build_py):
    """Writes corvell/_version.py into the build, not into the sources."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "corvell", "_version.py")
        with open(target, "w", encoding="utf-8") as f:
            f.write(f'__version__ = "{version}"\n')


class BuildExt(build_ext):
    """Puts the library beside the module when it is bundled."""

    def run(self):
        super().run()
        if mode == "bundled":
            destination = os.path.join(self.build_lib, "corvell")
            if self.inplace:
                destination = os.path.join(here, "corvell")
            os.makedirs(destination, exist_ok=True)
            # The real file under the soname (the module's DT_NEEDED),
            # without debug information: that names the build machine's
            # folders and is most of the file.
            subprocess.run(["strip", "--strip-debug", "-o", os.path.join(destination, soname),
                            os.path.join(library_dir, soname)], check=True)


# As the library: no debug information, which would name this machine's
# folders (the headers' among them).
link_args = ["-Wl,--strip-debug"]
if mode == "bundled":
    link_args.append("-Wl,-rpath,$ORIGIN")

# Every build compiles afresh in a folder of its own: a build/ left in the
# sources by an earlier build (against another library, say) is never
# reused.
build_base = tempfile.mkdtemp(prefix="corvell-build-")
atexit.register(shutil.rmtree, build_base, True)

setup(
    version=version,
    options={"build": {"build_base": build_base}},
    cmdclass={"build_py": BuildPy, "build_ext": BuildExt},
    ext_modules=[
        Extension(
            "corvell._corvell",
            sources=["corvell/_corvell.c"],
            include_dirs=[include_dir],
            library_dirs=[library_dir],
            libraries=["corvell"],
            extra_compile_args=[
                "-O2", "-Wall", "-Wextra", "-Wno-missing-field-initializers",
                # The build folder's name stays out of the debug information.
                f"-ffile-prefix-map={here}=.",
            ],
            extra_link_args=link_args,
        )
    ],
)
