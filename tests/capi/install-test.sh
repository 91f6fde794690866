#!/usr/bin/env bash
# Installs a native build tree with cmake --install into a scratch prefix,
# moves the prefix elsewhere (both files must find the library from where
# they are), and builds a program against the installed library twice: with
# find_package(Corvell) and with pkg-config. Both must give the README's
# answer and the DLL's message.
#
#   install-test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build="$1" consumer="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
want="DEDB143C0E2D3DCD00ACD55E1FCFD508
Error: the last char is NULL char."

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"
status=0
for file in include/corvell_c.h include/corvell_messages.h lib/libcorvell.so lib/libcorvell.so.1 \
            lib/pkgconfig/corvell.pc lib/cmake/Corvell/CorvellConfig.cmake \
            lib/cmake/Corvell/CorvellConfigVersion.cmake lib/cmake/Corvell/CorvellTargets.cmake; do
  [ -e "$prefix/$file" ] || { echo "FAIL: $file is not installed"; status=1; }
done
[ $status -eq 0 ] || exit 1

echo "== find_package(Corvell)"
cmake -S "$consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
got="$("$work/cmake-build/consumer")"
if [ "$got" = "$want" ]; then echo "ok   find_package(Corvell) and Corvell::corvell"
else echo "FAIL find_package: got '$got'"; status=1; fi

echo "== pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion corvell)" = "$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/corvell.pc")" ]
# shellcheck disable=SC2046
cc -o "$work/pc-consumer" "$consumer/consumer.c" $(pkg-config --cflags --libs corvell)
got="$(LD_LIBRARY_PATH="$(pkg-config --variable=libdir corvell)" "$work/pc-consumer")"
if [ "$got" = "$want" ]; then echo "ok   pkg-config corvell"
else echo "FAIL pkg-config: got '$got'"; status=1; fi
exit $status
