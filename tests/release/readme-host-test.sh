#!/usr/bin/env bash
# readme-host-test.sh ZIP
#
# Runs the commands that README-host.md gives, as it gives them, in the
# unpacked release archive, and holds what the text says of them. Each
# command is first looked up word for word in README-host.md, so the text
# cannot change without this test:
# - `sha256sum -c SHA256SUMS` passes;
# - `osslsigncode verify -in bin/Corvell.dll -CAfile ca.pem` passes for a
#   file signed as scripts/release.sh signs (a throw-away certificate here,
#   given as ca.pem) and fails without -CAfile;
# - `osslsigncode remove-signature ...` gives back the unsigned file;
# - `llvm-dlltool -m i386 -d Corvell.def -l Corvell.lib` makes the shipped
#   Corvell.lib byte for byte;
# - the MinGW link command builds a host that runs under Wine;
# - corvell.exe runs alone in a folder without Corvell.dll;
# - GDB finds the debug information beside the DLL, in .debug/ and by
#   symbol-file, not with debug-file-directory alone, and substitute-path
#   maps its sources to this checkout;
# - COMMIT is a commit id.
# `signtool verify /pa` needs Windows and is not run.
. "$(dirname "$0")/release-lib.sh"
zip="$(realpath "$1")"
release_unpack "$zip"
release_wine_ready
readme="$project_root/README-host.md"
passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
# The README's text, its line breaks taken as spaces.
text="$(tr '\n' ' ' <"$readme" | tr -s ' ')"
said() {
  if printf '%s' "$text" | grep -qF -- "$1"; then return 0; fi
  fail "README-host.md no longer says: $1"
  return 1
}
cd "$top"

if said '`sha256sum -c SHA256SUMS`'; then
  sha256sum --quiet -c SHA256SUMS && ok "sha256sum -c SHA256SUMS" || fail "sha256sum -c SHA256SUMS"
fi

if said '`osslsigncode verify -in bin/Corvell.dll -CAfile ca.pem`'; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvell README test" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/ca.pem" 2>/dev/null
  CORVELL_SIGN_CERT="$work/ca.pem" CORVELL_SIGN_KEY="$work/key.pem" \
    bash "$project_root/scripts/sign-release.sh" "$zip" "$work/signed.zip" >/dev/null
  python3 -m zipfile -e "$work/signed.zip" "$work/signed"
  signed="$(find "$work/signed" -mindepth 1 -maxdepth 1 -type d)"
  cp "$work/ca.pem" "$signed/ca.pem"
  if (cd "$signed" && osslsigncode verify -in bin/Corvell.dll -CAfile ca.pem >/dev/null 2>&1); then
    ok "osslsigncode verify -in bin/Corvell.dll -CAfile ca.pem"
  else
    fail "osslsigncode verify -in bin/Corvell.dll -CAfile ca.pem"
  fi
  if (cd "$signed" && osslsigncode verify -in bin/Corvell.dll >/dev/null 2>&1); then
    fail "osslsigncode verify without -CAfile accepts a signer outside the system store"
  else
    ok "osslsigncode verify without -CAfile fails, as the README says"
  fi
  if said '`osslsigncode remove-signature -in bin/Corvell.dll -out plain.dll`'; then
    (cd "$signed" && osslsigncode remove-signature -in bin/Corvell.dll -out plain.dll >/dev/null)
    cmp -s "$signed/plain.dll" bin/Corvell.dll &&
      ok "remove-signature gives back the unsigned bin/Corvell.dll (cmp)" ||
      fail "remove-signature does not give back the unsigned file"
  fi
fi

if said '`llvm-dlltool -m i386 -d Corvell.def -l Corvell.lib`'; then
  dlltool="$(command -v llvm-dlltool-14 || command -v llvm-dlltool)"
  (cd "$work" && cp "$top/Corvell.def" . && "$dlltool" -m i386 -d Corvell.def -l Corvell.lib)
  cmp -s "$work/Corvell.lib" lib/Corvell.lib &&
    ok "llvm-dlltool makes lib/Corvell.lib from Corvell.def, byte for byte" ||
    fail "llvm-dlltool's Corvell.lib differs from lib/Corvell.lib"
fi

if said '`i686-w64-mingw32-gcc -I include host.c include/corvell_seh.S lib/libCorvell.dll.a`'; then
  cat > host.c <<'HOST'
#include <stdio.h>
#include <string.h>
#include "corvell.h"
#include "corvell_seh.h"

struct call { const char *text, *result; };
static void hash(void *p) {
  struct call *c = p;
  c->result = HashString(c->text, 8);
}

int main(void) {
  char storage[CORVELL_TEXT_STORAGE(3)];
  struct call c = {corvell_text(storage, "abc", 3), NULL};
  CorvellException caught;
  int ok = !corvell_seh_call(hash, &c, &caught) && strcmp(c.result, "A9993E36") == 0;
  printf("%s HashString(abc, 8) = %s\n%d passed, %d failed\n", ok ? "ok  " : "FAIL",
         c.result ? c.result : "(none)", ok, !ok);
  return !ok;
}
HOST
  if i686-w64-mingw32-gcc -I include host.c include/corvell_seh.S lib/libCorvell.dll.a &&
     cp a.exe bin/host.exe && bash "$project_root/scripts/run-wine-test.sh" bin/host.exe; then
    ok "the MinGW link command builds a host that runs beside Corvell.dll"
  else
    fail "the MinGW link command"
  fi
  rm -f host.c a.exe bin/host.exe
fi

if said '`corvell.exe hash --digits 8 abc` prints `A9993E36`'; then
  mkdir "$work/alone"
  cp bin/corvell.exe "$work/alone/"
  got="$(cd "$work/alone" && wine corvell.exe hash --digits 8 abc 2>&1 | tr -d '\r')"
  imports="$(i686-w64-mingw32-objdump -p bin/corvell.exe | sed -n 's/^[[:space:]]*DLL Name: //p')"
  if [ "$got" = A9993E36 ] && ! printf '%s\n' "$imports" | grep -qix corvell.dll; then
    ok "corvell.exe runs alone, without Corvell.dll: $got"
  else
    fail "corvell.exe alone: got '$got', imports $imports"
  fi
fi

# GDB reads the PE file and its debug information here; no process is run.
gdb_line() {  # gdb_line DLL [COMMANDS...]: where EncryStrHex's code is
  local dll="$1"; shift
  local args=(-nx -batch -ex "file $dll")
  for c in "$@"; do args+=(-ex "$c"); done
  gdb "${args[@]}" -ex "info line EncryStrHex" 2>&1
}
found_in_debug() { printf '%s\n' "$1" | grep -q '^Line [0-9]* of "/corvell/'; }
if said '`cp debug/Corvell.dll.debug bin/`'; then
  mkdir -p "$work/beside" && cp bin/Corvell.dll debug/Corvell.dll.debug "$work/beside/"
  found_in_debug "$(gdb_line "$work/beside/Corvell.dll")" &&
    ok "gdb finds the debug file beside the DLL" || fail "gdb: the debug file beside the DLL"
fi
if said '`bin/.debug/Corvell.dll.debug`'; then
  mkdir -p "$work/dotdebug/.debug" && cp bin/Corvell.dll "$work/dotdebug/" &&
    cp debug/Corvell.dll.debug "$work/dotdebug/.debug/"
  found_in_debug "$(gdb_line "$work/dotdebug/Corvell.dll")" &&
    ok "gdb finds the debug file in .debug/ beside the DLL" || fail "gdb: .debug/"
fi
if said '`symbol-file debug/Corvell.dll.debug`'; then
  found_in_debug "$(gdb_line bin/Corvell.dll "symbol-file debug/Corvell.dll.debug")" &&
    ok "gdb: symbol-file debug/Corvell.dll.debug" || fail "gdb: symbol-file"
fi
if said 'Pointing `debug-file-directory` at `debug/` is not enough'; then
  plain="$(gdb -nx -batch -ex "set debug-file-directory $top/debug" -ex "file bin/Corvell.dll" \
             -ex "info line EncryStrHex" 2>&1)"
  mkdir -p "$work/dfd$top/bin" && cp debug/Corvell.dll.debug "$work/dfd$top/bin/"
  nested="$(gdb -nx -batch -ex "set debug-file-directory $work/dfd" -ex "file bin/Corvell.dll" \
              -ex "info line EncryStrHex" 2>&1)"
  if ! found_in_debug "$plain" && found_in_debug "$nested"; then
    ok "debug-file-directory: not found in debug/ alone, found under the DLL's absolute path"
  else
    fail "debug-file-directory does not behave as the README says"
  fi
fi
if said '`set substitute-path /corvell <checkout>`'; then
  listing="$(gdb -nx -batch -ex "file bin/Corvell.dll" -ex "symbol-file debug/Corvell.dll.debug" \
               -ex "set substitute-path /corvell $project_root" -ex "list EncryStrHex" \
               -ex "info source" 2>&1)"
  if printf '%s\n' "$listing" | grep -q "^Located in $project_root/" &&
     ! printf '%s\n' "$listing" | grep -q 'No such file'; then
    ok "set substitute-path /corvell CHECKOUT: gdb lists the source"
  else
    printf '%s\n' "$listing" | head -5
    fail "set substitute-path: gdb does not find the sources"
  fi
fi

if said '`COMMIT` | the id of the source commit'; then
  grep -Eqx '[0-9a-f]{40}(-modified)?|unknown' COMMIT && ok "COMMIT holds a commit id: $(cat COMMIT)" ||
    fail "COMMIT: $(cat COMMIT)"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
