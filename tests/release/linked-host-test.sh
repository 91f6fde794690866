#!/usr/bin/env bash
# linked-host-test.sh gcc ZIP CC
# linked-host-test.sh msvc ZIP
#
# Builds linked_host.c from nothing but the unpacked archive's include/ and
# one import library, puts it beside the archive's Corvell.dll and runs it
# under Wine:
#   gcc   CC (mingw-w64 GCC) against lib/libCorvell.dll.a, with the shipped
#         SEH helper include/corvell_seh.S;
#   msvc  clang for i686-pc-windows-msvc (MSVC syntax: naked thunks,
#         __try/__except; no regparm) against lib/Corvell.lib, linked by
#         lld-link with SafeSEH. No C run-time start-up code: the platform
#         functions it needs come from import libraries made here from
#         msvc-imports/*.def.
# Either host must import Corvell.dll at load time and pass every check.
. "$(dirname "$0")/release-lib.sh"
mode="$1" zip="$2"
release_unpack "$zip"
release_wine_ready
source="$release_tests/linked_host.c"
exe="$top/bin/corvell_linked_host_$mode.exe"

case "$mode" in
  gcc)
    cc="$3"
    "$cc" -std=c99 -O2 -Wall -Wextra -Werror -I "$top/include" -o "$exe" \
      "$source" "$top/include/corvell_seh.S" "$top/lib/libCorvell.dll.a" -lole32
    ;;
  msvc)
    clang="$(command -v clang-14 || command -v clang)"
    lld_link="$(command -v lld-link-14 || command -v lld-link)"
    dlltool="$(command -v llvm-dlltool-14 || command -v llvm-dlltool)"
    # Only string.h comes from the system here (mingw-w64's), as an MSVC
    # host's comes from its own C library.
    "$clang" --target=i686-pc-windows-msvc -fms-extensions -fasm-blocks -O2 \
      -Wall -Wextra -Werror -Wno-unused-parameter \
      -I "$top/include" -idirafter /usr/i686-w64-mingw32/include \
      -c "$source" -o "$work/linked_host.obj"
    libs=()
    for def in "$release_tests"/msvc-imports/*.def; do
      lib="$work/$(basename "$def" .def).lib"
      "$dlltool" -m i386 -k -d "$def" -l "$lib"
      libs+=("$lib")
    done
    "$lld_link" /nologo /entry:host_start /subsystem:console /safeseh /out:"$exe" \
      "$work/linked_host.obj" "$top/lib/Corvell.lib" "${libs[@]}"
    ;;
  *)
    echo "usage: linked-host-test.sh gcc ZIP CC | msvc ZIP" >&2
    exit 2
    ;;
esac

imports="$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
echo "imports of $(basename "$exe"):" $imports
if ! printf '%s\n' "$imports" | grep -qx 'Corvell.dll'; then
  echo "FAIL: the host does not import Corvell.dll at load time" >&2
  exit 1
fi
bash "$project_root/scripts/run-wine-test.sh" "$exe"
