#!/usr/bin/env bash
# msvc-host-test.sh ZIP
#
# Builds msvc_host.c from nothing but the unpacked C library archive's
# include/ and x64/lib/corvell.lib, as an MSVC host does (clang for
# x86_64-pc-windows-msvc, lld-link), puts it beside x64/bin/libcorvell-1.dll
# and runs it under 64-bit Wine. The host must import libcorvell-1.dll at
# load time and pass every check.
. "$(dirname "$0")/../release-lib.sh"
zip="${1:?usage: msvc-host-test.sh ZIP}"
here="$release_tests/c-library"
release_unpack "$zip"
clang="$(command -v clang-14 || command -v clang)"
lld_link="$(command -v lld-link-14 || command -v lld-link)"
dlltool="$(command -v llvm-dlltool-14 || command -v llvm-dlltool)"
exe="$top/x64/bin/corvell_c_msvc_host.exe"

# Only the C headers of size_t and int types come from the system here
# (mingw-w64's), as an MSVC host's come from its own C library.
"$clang" --target=x86_64-pc-windows-msvc -O2 -Wall -Wextra -Werror \
  -I "$top/include" -idirafter /usr/x86_64-w64-mingw32/include \
  -c "$here/msvc_host.c" -o "$work/msvc_host.obj"
libs=()
for def in "$here"/msvc-imports/*.def; do
  lib="$work/$(basename "$def" .def).lib"
  "$dlltool" -m i386:x86-64 -d "$def" -l "$lib"
  libs+=("$lib")
done
"$lld_link" /nologo /machine:x64 /entry:host_start /subsystem:console /out:"$exe" \
  "$work/msvc_host.obj" "$top/x64/lib/corvell.lib" "${libs[@]}"

imports="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
echo "imports of $(basename "$exe"):" $imports
if ! printf '%s\n' "$imports" | grep -qx 'libcorvell-1.dll'; then
  echo "FAIL: the host does not import libcorvell-1.dll at load time" >&2
  exit 1
fi
bash "$project_root/scripts/run-wine64-test.sh" "$exe"
