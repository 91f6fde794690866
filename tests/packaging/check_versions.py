#!/usr/bin/env python3
"""The project's version is written once, in the top CMakeLists.txt
(project(... VERSION)); the build takes it from there for the libraries,
the tool, the pkg-config and CMake packages, the version resources and the
Python package. The few places that must spell it out are held to it here:
debian/changelog's newest entry, CHANGELOG.md's newest release, and the
archive name the README gives.

  check_versions.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path


def main():
    root = Path(sys.argv[1])
    cmake = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(Corvell VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b", cmake, re.M)
    if not found:
        print("FAIL: no project(Corvell VERSION x.y.z) in CMakeLists.txt")
        return 1
    version = found.group(1)
    print(f"project version {version}")

    def first(path, pattern):
        match = re.search(pattern, (root / path).read_text(encoding="utf-8"), re.M)
        return match.group(1) if match else None

    stated = {
        "debian/changelog (newest entry)": first("debian/changelog", r"^corvell \(([^)-]+)(?:-[^)]*)?\)"),
        "CHANGELOG.md (newest release)": first("CHANGELOG.md", r"^## \[?([0-9][^\]\s]*)"),
        "README.md (release archive)": first("README.md", r"dist/corvell-([0-9][^-]*)-win32\.zip"),
    }
    # Nothing else may write the version out: the Python package takes it
    # from the build.
    written_again = {
        "python/pyproject.toml": r'^version\s*=',
        "python/corvell/__init__.py": r'^__version__\s*=\s*["\']',
    }
    status = 0
    for where, value in stated.items():
        if value == version:
            print(f"ok   {where}: {value}")
        else:
            print(f"FAIL {where}: {value!r}, not {version}")
            status = 1
    for path, pattern in written_again.items():
        if re.search(pattern, (root / path).read_text(encoding="utf-8"), re.M):
            print(f"FAIL {path} writes a version of its own")
            status = 1
        else:
            print(f"ok   {path} takes the version from the build")
    return status


if __name__ == "__main__":
    sys.exit(main())
